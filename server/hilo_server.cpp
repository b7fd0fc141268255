#include "server/hilo_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "server/api.h"
#include "server/offer_icons.h"
#include "server/log.h"
#include "server/store.h"

#ifndef HILO_SERVER_CONFIG_DIR
#define HILO_SERVER_CONFIG_DIR "config"
#endif

namespace hilo::server {

using nlohmann::json;
namespace fs = std::filesystem;

std::string DefaultConfigDir() {
  if (const char* env = std::getenv("HILO_SERVER_CONFIG"); env && *env) return env;
  return HILO_SERVER_CONFIG_DIR;
}

namespace {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Pick(const std::string& explicitPath, const std::string& dir, const char* name) {
  return explicitPath.empty() ? (fs::path(dir) / name).string() : explicitPath;
}

void SendJson(httplib::Response& res, const ApiReply& reply) {
  res.status = reply.status;
  res.set_content(wire::Dump(reply.body), "application/json");
}

struct GeoAnswer {
  std::string country, countryCode;
};

}  // namespace

struct HiloServer::Impl {
  ServerOptions options;
  std::unique_ptr<Storage> storage;
  std::unique_ptr<Api> api;
  std::unique_ptr<httplib::Server> http;
  std::thread listener;
  int port = 0;
  bool tls = false;
  std::once_flag stopOnce;

  std::optional<std::string> remoteConfig, offerDocument, probePage;
  std::string operatorDir;
  GeoAnswer geoDefault{"United States", "US"};
  std::map<std::string, GeoAnswer> geoByAddress;

  void LoadOperatorFiles(const std::string& dir);
  void Routes();
  void StopNow();
};

void HiloServer::Impl::LoadOperatorFiles(const std::string& dir) {
  operatorDir = dir;
  auto warnMissing = [](const std::string& path) {
    Log(LogLevel::Warning, "%s not found; its endpoint answers 404", path.c_str());
  };
  std::string rcPath = Pick(options.remoteConfigPath, dir, "remote_config.json");
  remoteConfig = ReadFile(rcPath);
  if (!remoteConfig) warnMissing(rcPath);
  else {
    json rc = json::parse(*remoteConfig, nullptr, false);
    if (rc.is_discarded() || !rc.is_object()) throw std::runtime_error(rcPath + " is not a JSON object");
    remoteConfig = rc.dump();
  }
  std::string offerPath = Pick(options.offerDocumentPath, dir, "AppDataJsonFile.txt");
  offerDocument = ReadFile(offerPath);
  if (!offerDocument) warnMissing(offerPath);
  std::string probePath = Pick(options.probePagePath, dir, "probe.html");
  probePage = ReadFile(probePath);
  if (!probePage) warnMissing(probePath);

  std::string geoPath = Pick(options.geoConfigPath, dir, "geo.json");
  if (auto geoText = ReadFile(geoPath)) {
    json geo = json::parse(*geoText, nullptr, false);
    if (geo.is_discarded() || !geo.is_object()) throw std::runtime_error(geoPath + " is not a JSON object");
    try {
      if (geo.contains("default"))
        geoDefault = {geo["default"].at("country").get<std::string>(), geo["default"].at("countryCode").get<std::string>()};
      if (geo.contains("byAddress"))
        for (auto& [addr, v] : geo["byAddress"].items())
          geoByAddress[addr] = {v.at("country").get<std::string>(), v.at("countryCode").get<std::string>()};
    } catch (const json::exception& e) {
      throw std::runtime_error(geoPath + ": " + e.what());
    }
  }
}

void HiloServer::Impl::Routes() {
  auto& svr = *http;
  svr.Post(R"(/api/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
    SendJson(res, api->Handle(req.matches[1].str(), req.body, req.get_header_value(wire::kSessionTicketHeader)));
  });
  // The same HTTP and JSON path with no storage behind it: the yardstick for load measurements.
  svr.Post("/noop", [](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    SendJson(res, ApiReply{200, json{{"ok", !body.is_discarded()}}});
  });

  // The payout form receivers the title names; the post's fields are read from the body in order.
  for (const PayoutMethodConfig& method : api->Config().payouts.methods) {
    const PayoutMethodConfig* m = &method;
    svr.Post(method.path, [this, m](const httplib::Request& req, httplib::Response& res) {
      PayoutAnswer a = api->ReceivePayout(*m, req.get_header_value("Content-Type"), req.body,
                                          req.get_header_value(wire::kSessionTicketHeader), req.remote_addr);
      res.status = a.status;
      res.set_content(a.body, "text/plain");
    });
  }

  auto document = [](const std::optional<std::string>& text, const char* type) {
    return [&text, type](const httplib::Request&, httplib::Response& res) {
      if (!text) {
        res.status = 404;
        res.set_content("not configured", "text/plain");
        return;
      }
      res.set_content(*text, type);
    };
  };
  svr.Get("/AppDataJsonFile.txt", document(offerDocument, "text/plain"));
  svr.Get("/remote-config", document(remoteConfig, "application/json"));
  svr.Get("/probe", document(probePage, "text/html"));
  AddOfferIconRoutes(svr, operatorDir + "/icons");
  // The geolocation answer under both paths: the tier finder's and the install offers' ("/json").
  auto geo = [this](const httplib::Request& req, httplib::Response& res) {
    std::string addr = req.has_param("ip") ? req.get_param_value("ip") : req.remote_addr;
    auto it = geoByAddress.find(addr);
    const GeoAnswer& a = it == geoByAddress.end() ? geoDefault : it->second;
    res.set_content(wire::Dump(json{{"country", a.country}, {"countryCode", a.countryCode}, {"query", addr}}),
                    "application/json");
  };
  svr.Get("/geo", geo);
  svr.Get("/json", geo);

  svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    ErrorCode code = res.status == 404   ? ErrorCode::UnknownOperation
                     : res.status == 413 ? ErrorCode::RequestTooLarge
                     : res.status >= 500 ? ErrorCode::InternalServerError
                                         : ErrorCode::InvalidRequest;
    int status = res.status;
    ApiReply reply = ErrorReply(ApiError{code, "request refused"});
    reply.status = status;
    reply.body["status"] = status;
    SendJson(res, reply);
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    SendJson(res, ErrorReply(ApiError{ErrorCode::InternalServerError, "internal error"}));
  });
}

void HiloServer::Impl::StopNow() {
  std::call_once(stopOnce, [this] {
    if (http) http->stop();
    if (listener.joinable()) listener.join();
    storage.reset();  // commits what is queued, then closes
  });
}

HiloServer::HiloServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HiloServer::~HiloServer() { Stop(); }

void HiloServer::Stop() { impl_->StopNow(); }

int HiloServer::Port() const { return impl_->port; }

std::string HiloServer::BaseUrl() const {
  std::string host = impl_->options.bindAddress;
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  return std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port);
}

std::unique_ptr<HiloServer> HiloServer::Start(ServerOptions options) {
  if (options.dataDir.empty() && options.database.empty()) throw std::runtime_error("no data folder or database given");
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  std::string dir = options.configDir.empty() ? DefaultConfigDir() : options.configDir;

  TitleConfig config = LoadTitleConfig(Pick(options.titleConfigPath, dir, "title.json"));
  impl->LoadOperatorFiles(dir);

  std::error_code ec;
  if (options.database.empty()) fs::create_directories(options.dataDir, ec);
  if (ec) throw std::runtime_error("cannot create data folder " + options.dataDir + ": " + ec.message());
  StorageOptions storageOptions;
  storageOptions.database = options.database;
  storageOptions.databaseConnections = options.databaseConnections;
  storageOptions.shards = options.shards;
  storageOptions.store.maxBatch = options.maxBatch;
  impl->storage = std::make_unique<Storage>(options.dataDir, storageOptions);

  size_t maxBody = config.limits.maxBodyBytes;
  impl->api = std::make_unique<Api>(std::move(config), *impl->storage, options.clock);

  if (!options.tlsCertPath.empty() || !options.tlsKeyPath.empty()) {
    if (options.tlsCertPath.empty() || options.tlsKeyPath.empty())
      throw std::runtime_error("TLS needs both a certificate and a key");
    auto ssl = std::make_unique<httplib::SSLServer>(options.tlsCertPath.c_str(), options.tlsKeyPath.c_str());
    if (!ssl->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
    impl->http = std::move(ssl);
    impl->tls = true;
  } else {
    impl->http = std::make_unique<httplib::Server>();
  }
  auto& svr = *impl->http;
  size_t threads = options.threads > 0 ? static_cast<size_t>(options.threads) : 64;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1u << 30);
  svr.set_keep_alive_timeout(options.keepAliveSeconds > 0 ? options.keepAliveSeconds : 1);
  svr.set_payload_max_length(maxBody);
  // The library listens with a backlog of 5; a burst of new connections would stall. Remember the
  // socket so it can listen again with a deep backlog.
  auto listenFd = std::make_shared<int>(-1);
  svr.set_socket_options([listenFd](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    *listenFd = sock;
  });
  impl->Routes();

  int port = options.port;
  if (port == 0) {
    port = svr.bind_to_any_port(options.bindAddress);
    if (port <= 0) throw std::runtime_error("cannot bind " + options.bindAddress);
  } else if (!svr.bind_to_port(options.bindAddress, port)) {
    throw std::runtime_error("cannot bind " + options.bindAddress + ":" + std::to_string(port));
  }
  if (*listenFd >= 0) ::listen(*listenFd, 4096);
  impl->port = port;
  Impl* raw = impl.get();
  impl->listener = std::thread([raw] { raw->http->listen_after_bind(); });
  return std::unique_ptr<HiloServer>(new HiloServer(std::move(impl)));
}

}  // namespace hilo::server

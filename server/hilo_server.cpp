/*
 * Builds one running server out of its configuration files, a store, the game's API, the
 * operator's console and metrics, and one or two HTTP listeners. Start reads the files, opens the
 * storage, puts the API and then the console on top, and opens the listeners last, so a request
 * finds everything it needs. On the main port a request goes to Serve: a POST to /api/ is handed
 * to the Api, whose answer may come later through the reply, and the rest is answered on the spot
 * by ServeNow. The handlers share one Impl, and StopNow takes it down from the listeners inward.
 */
#include "server/hilo_server.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <algorithm>
#include <thread>

#include "install/data_paths.h"
#include "server/api.h"
#include "server/console.h"
#include "server/metrics.h"
#include "server/payout_records.h"
#include "server/offer_icons.h"
#include "server/http_server.h"
#include "server/log.h"
#include "server/storage.h"


namespace hilo::server {

using nlohmann::json;
namespace fs = std::filesystem;

std::string DefaultConfigDir() {
  // The server's own copy first: the game's package ships one too, and both may be installed.
  const fs::path dir = install::FindDataDir(
      {"HILO_SERVER_CONFIG", {"share/hilo-server/config", "share/hilo/config"}, "config", "title.json"});
  // With no folder found, the relative path "config" is tried against the working directory.
  return dir.empty() ? "config" : dir.string();
}

namespace {

// Nothing means the file could not be opened; an empty file gives an empty string and counts as
// present. An empty remote_config.json therefore fails the JSON check instead of being reported as
// missing.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An explicit path is used as it stands, not relative to `dir`: with "" and "config", "geo.json"
// becomes config/geo.json.
std::string Pick(const std::string& explicitPath, const std::string& dir, const char* name) {
  return explicitPath.empty() ? (fs::path(dir) / name).string() : explicitPath;
}

struct GeoAnswer {
  std::string country, countryCode;
};

}  // namespace

// Members are destroyed in reverse order, so the listeners go before the console, the metrics, the
// API and the storage that their handlers reach through a raw pointer. This matters when Start
// throws with the console's listener already running.
struct HiloServer::Impl {
  ServerOptions options;
  std::unique_ptr<Storage> storage;
  std::unique_ptr<Api> api;
  MetricsRegistry metrics;
  std::unique_ptr<Console> console;
  std::unique_ptr<HttpServer> http;
  std::unique_ptr<HttpServer> consoleHttp;  // --console-bind
  // Stop may be called by the owner and is called again by the destructor; the teardown must run
  // once.
  std::once_flag stopOnce;

  // Filled before the listeners open and only read afterwards, so handlers on several threads use
  // them without a lock. Nothing in one of them means its endpoint answers 404.
  std::optional<std::string> remoteConfig, offerDocument, probePage;
  std::string operatorDir;
  GeoAnswer geoDefault{"United States", "US"};
  // Keys are matched as whole strings: one address each, no ranges.
  std::map<std::string, GeoAnswer> geoByAddress;

  void LoadOperatorFiles(const std::string& dir);
  // Answers through `reply`; only /api/ changes answer after this returns.
  void Serve(const HttpRequest& req, const HttpReply& reply);
  HttpResponse ServeNow(const HttpRequest& req);
  // The console's and the figures' paths, wherever they are served.
  std::optional<HttpResponse> ServeOperator(const HttpRequest& req);
  // The one place every answer is counted and timed.
  void Count(std::string_view operation, int status, std::chrono::steady_clock::time_point start);
  void DescribeMetrics();
  // True when serving `req` cannot make its thread wait.
  bool RunsInline(const HttpRequest& req) const;
  static HttpResponse Refused(int status);
  void StopNow();
};

// A missing file is tolerated, but a JSON file that does not hold an object throws and so keeps
// the server from starting.
void HiloServer::Impl::LoadOperatorFiles(const std::string& dir) {
  operatorDir = dir;
  auto warnMissing = [](const std::string& path) {
    Log(LogLevel::Warning, "%s not found; its endpoint answers 404", path.c_str());
  };
  std::string rcPath = Pick(options.remoteConfigPath, dir, "remote_config.json");
  remoteConfig = ReadFile(rcPath);
  if (!remoteConfig) warnMissing(rcPath);
  else {
    // With exceptions off, bad JSON comes back as a discarded value, so the error can name the
    // file.
    json rc = json::parse(*remoteConfig, nullptr, false);
    if (rc.is_discarded() || !rc.is_object()) throw std::runtime_error(rcPath + " is not a JSON object");
    // Clients get the re-serialised object, without the file's own whitespace or key order. The
    // offer document and the probe page below are not parsed and keep their bytes.
    remoteConfig = rc.dump();
  }
  std::string offerPath = Pick(options.offerDocumentPath, dir, "AppDataJsonFile.txt");
  offerDocument = ReadFile(offerPath);
  if (!offerDocument) warnMissing(offerPath);
  std::string probePath = Pick(options.probePagePath, dir, "probe.html");
  probePage = ReadFile(probePath);
  if (!probePage) warnMissing(probePath);

  std::string geoPath = Pick(options.geoConfigPath, dir, "geo.json");
  // No warning when this file is missing: the geolocation paths still answer, from the built-in
  // default.
  if (auto geoText = ReadFile(geoPath)) {
    json geo = json::parse(*geoText, nullptr, false);
    if (geo.is_discarded() || !geo.is_object()) throw std::runtime_error(geoPath + " is not a JSON object");
    // at() and get() throw on a missing or non-string field. The library's exception becomes a
    // runtime_error carrying the path, the type that Start promises its callers.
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

HttpResponse HiloServer::Impl::Refused(int status) {
  // The order of the tests matters: 503 must come before the general case for 500 and up. Whatever
  // is left is an invalid request, 400 and 431 alike.
  ErrorCode code = status == 404   ? ErrorCode::UnknownOperation
                   : status == 413 ? ErrorCode::RequestTooLarge
                   : status == 503 ? ErrorCode::ServiceUnavailable
                   : status >= 500 ? ErrorCode::InternalServerError
                                   : ErrorCode::InvalidRequest;
  ApiReply reply = ErrorReply(ApiError{code, "request refused"});
  // Several statuses share one error code, so the body is given the exact status of the HTTP
  // answer.
  reply.body["status"] = status;
  return HttpResponse{status, "application/json", wire::Dump(reply.body)};
}

namespace {
// The operation label of a request that is not an /api/ call: one of a few fixed names.
std::string_view RouteOf(const HttpRequest& req, const Api& api) {
  // Only the path is looked at, not the method: a GET on a payout form's path is labelled
  // payout_form although ServeNow has no answer for it. A path not listed here, such as /health,
  // becomes "other".
  const std::string& path = req.path;
  if (path == "/noop") return "noop";
  for (const PayoutMethodConfig& method : api.Config().payouts.methods)
    if (path == method.path) return "payout_form";
  if (path == "/AppDataJsonFile.txt" || path == "/remote-config" || path == "/probe") return "document";
  if (path.rfind("/icons/", 0) == 0) return "icon";
  if (path == "/geo" || path == "/json") return "geo";
  if (Console::Serves(path)) return "console";
  if (path == "/metrics") return "metrics";
  return "other";
}

// Braced initialisation evaluates left to right, so the status is read before Text() consumes the
// reply.
HttpResponse AsJson(ApiReply reply) { return HttpResponse{reply.status, "application/json", std::move(reply).Text()}; }

// The operation of an /api/ call; nothing for any other path.
std::optional<std::string_view> ApiOperation(const HttpRequest& req) {
  if (req.method != "POST" || req.path.rfind("/api/", 0) != 0) return std::nullopt;
  // Drops the five characters of "/api/". The result is a view into the request's path and must
  // not outlive the request. "/api/" alone gives an empty operation, which still goes to the Api;
  // "/api/a/b" is not an API call.
  std::string_view operation = std::string_view(req.path).substr(5);
  if (operation.find('/') != std::string_view::npos) return std::nullopt;
  return operation;
}
}  // namespace

// The HTTP server asks this before each request on the main port. True runs the handler on the
// connection's event loop, where any wait would stall the other connections of that loop; false
// sends it to a worker thread. A new route that can block must be added here.
bool HiloServer::Impl::RunsInline(const HttpRequest& req) const {
  if (auto operation = ApiOperation(req)) return api->RunsWithoutWaiting(*operation);
  // The console hashes passwords and reads the database files; the figures read them too.
  if (Console::Serves(req.path) || req.path == "/metrics") return false;
  // A payout form's post waits for its commit; the documents, the geolocation and the no-op do not.
  if (req.method == "POST")
    for (const PayoutMethodConfig& method : api->Config().payouts.methods)
      if (req.path == method.path) return false;
  return true;
}

void HiloServer::Impl::Count(std::string_view operation, int status, std::chrono::steady_clock::time_point start) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Both metrics need the name: the first call copies it and the second moves it away, so their
  // order is fixed.
  std::string name(operation);
  metrics.Add("hilo_requests_total", {{"operation", name}, {"status", std::to_string(status)}});
  metrics.Observe("hilo_request_duration_seconds", {{"operation", std::move(name)}}, seconds);
}

void HiloServer::Impl::Serve(const HttpRequest& req, const HttpReply& reply) {
  const auto start = std::chrono::steady_clock::now();
  auto operation = ApiOperation(req);
  if (!operation) {
    // These answers are complete when ServeNow returns, so they are counted and sent on the same
    // thread.
    HttpResponse answer = ServeNow(req);
    Count(RouteOf(req, *api), answer.status, start);
    return reply(std::move(answer));
  }
  CallMeta meta{req.Header(wire::kSessionTicketHeader), req.Header(wire::kIdempotencyKeyHeader), req.remoteAddr};
  // A label from the known names only: a client's made-up paths add no series.
  auto op = wire::OperationNamed(*operation);
  // Only the label is folded to "unknown"; the Api still receives the operation as the client
  // wrote it.
  std::string_view label = op ? wire::NameOf(*op) : std::string_view("unknown");
  const bool signIn = op && wire::IsSignIn(*op);
  // The callback can run after Serve has returned, on another thread, so it captures by value and
  // keeps nothing of `req`. If it were dropped uncalled, the last copy of the reply would send a
  // 500 that is not counted here.
  api->Handle(*operation, req.body, meta, [this, reply, label, signIn, start](ApiReply answer) {
    Count(label, answer.status, start);
    if (signIn && answer.status == 429) metrics.Add("hilo_sign_ins_throttled_total", {{"who", "player"}});
    reply(AsJson(std::move(answer)));
  });
}

// Nothing means that the path or method is not the operator's. ServeNow then goes on to its other
// routes, while the console's own listener turns it into a 404.
std::optional<HttpResponse> HiloServer::Impl::ServeOperator(const HttpRequest& req) {
  if (Console::Serves(req.path)) return console->Handle(req);
  if (req.path == "/metrics" && (req.method == "GET" || req.method == "HEAD"))
    return HttpResponse{200, "text/plain; version=0.0.4; charset=utf-8", metrics.Render()};
  return std::nullopt;
}

// Must run before the console receives the registry and before a request can be counted.
void HiloServer::Impl::DescribeMetrics() {
  using Kind = MetricsRegistry::Kind;
  metrics.Describe("hilo_requests_total", Kind::Counter, "Requests answered, by operation and HTTP status.");
  // Bucket bounds are in seconds, from 0.5 ms to 5 s: a request of 3 ms is above 0.0025 and first
  // fits under 0.005.
  metrics.Describe("hilo_request_duration_seconds", Kind::Histogram,
                   "Time from a request read whole to its answer, by operation.",
                   {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5});
  metrics.Describe("hilo_open_connections", Kind::Gauge, "Client connections open.");
  metrics.Describe("hilo_sign_ins_throttled_total", Kind::Counter,
                   "Sign-ins turned away for coming too fast, by who (player, operator).");
  metrics.Describe("hilo_payouts", Kind::Gauge, "Payout requests by state.");
  metrics.Describe("hilo_store_commits_total", Kind::Counter, "Transactions committed, by store (a group commit is one).");
  metrics.Describe("hilo_store_changes_total", Kind::Counter, "Changes committed, by store.");
  metrics.Describe("hilo_store_flushes_total", Kind::Counter, "Flushes of a store's log to the disk.");
  metrics.Describe("hilo_store_flush_seconds_total", Kind::Counter, "Time spent in those flushes.");
  metrics.Describe("hilo_store_queue_depth", Kind::Gauge, "Changes waiting for a store's writer.");
  // Adding zero makes both series visible before the first throttled sign-in.
  metrics.Add("hilo_sign_ins_throttled_total", {{"who", "player"}}, 0);
  metrics.Add("hilo_sign_ins_throttled_total", {{"who", "operator"}}, 0);
  metrics.AddCollector([this](MetricsRegistry& m) {
    // Either listener can be null: the console's when it shares the main port, and both until
    // Start has opened them.
    size_t open = (http ? http->OpenConnections() : 0) + (consoleHttp ? consoleHttp->OpenConnections() : 0);
    m.Set("hilo_open_connections", {}, static_cast<double>(open));
    // Seeded with zeros because gauges keep their last value: a state whose last row has moved on
    // must be set to 0, not left out.
    std::map<std::string, double> byState{{"requested", 0}, {"approved", 0}, {"rejected", 0}, {"sent", 0}};
    const std::string& where = options.database.empty() ? options.dataDir : options.database;
    try {
      // A folder's shard count comes from what is recorded there, since an existing folder keeps
      // its count whatever the options ask for. A database counts as one.
      const size_t shards = options.database.empty() ? RecordedShardCount(where) : 1;
      for (size_t shard = 0; shard < shards; ++shard) {
        auto db = OpenShardDb(where, shard, true);
        // Each shard counts its own rows and the loop sums them: 3 requested in one and 2 in
        // another show as 5.
        auto s = db->Prepare("SELECT state, COUNT(*) FROM payout_requests GROUP BY state");
        while (s->Step()) byState[s->Text(0)] += static_cast<double>(s->Int(1));
      }
    } catch (const std::exception& e) {
      // A failed read costs only this figure: the gauges show what was summed before it, and the
      // store figures below are still collected.
      Log(LogLevel::Warning, "payouts by state not read: %s", e.what());
    }
    for (const auto& [state, n] : byState) m.Set("hilo_payouts", {{"state", state}}, n);
    // The stores' own running totals, copied as they stand (a counter is added to, so the
    // difference since the last scrape).
    for (const auto& [name, f] : storage->Figures()) {
      const MetricLabels store{{"store", name}};
      // With the counter at 120 and the store at 150, this adds 30, leaving the counter equal to
      // the store's total.
      auto advance = [&](const char* family, double now) { m.Add(family, store, now - m.Value(family, store)); };
      advance("hilo_store_commits_total", static_cast<double>(f.commits));
      advance("hilo_store_changes_total", static_cast<double>(f.changes));
      advance("hilo_store_flushes_total", static_cast<double>(f.flushes));
      advance("hilo_store_flush_seconds_total", f.flushSeconds);
      m.Set("hilo_store_queue_depth", store, static_cast<double>(f.queued));
    }
  });
}

HttpResponse HiloServer::Impl::ServeNow(const HttpRequest& req) {
  const bool post = req.method == "POST";
  // For HEAD the whole body is still built here, because the connection needs its size for
  // Content-Length before dropping it.
  const bool get = req.method == "GET" || req.method == "HEAD";  // HEAD: the same answer, sent without its body
  const std::string& path = req.path;
  // When the console has its own address, its paths are not tried here and end in the 404 at the
  // bottom.
  if (!consoleHttp)
    if (auto answer = ServeOperator(req)) return *answer;
  // The same HTTP and JSON path with no storage behind it: the yardstick for load measurements.
  if (post && path == "/noop") {
    json body = json::parse(req.body, nullptr, false);
    // Malformed JSON is still a 200, with "ok" false.
    return AsJson(ApiReply{200, json{{"ok", !body.is_discarded()}}});
  }
  // The payout form receivers the title names; the post's fields are read from the body in order.
  if (post)
    for (const PayoutMethodConfig& method : api->Config().payouts.methods)
      if (path == method.path) {
        PayoutAnswer a = api->ReceivePayout(method, req.Header("Content-Type"), req.body,
                                            req.Header(wire::kSessionTicketHeader), req.remoteAddr);
        return HttpResponse{a.status, "text/plain", a.body};
      }
  auto document = [&](const std::optional<std::string>& text, const char* type) {
    if (!text) return HttpResponse{404, "text/plain", "not configured"};
    // Copied, as the stored text serves later requests too.
    return HttpResponse{200, type, *text};
  };
  if (get && path == "/AppDataJsonFile.txt") return document(offerDocument, "text/plain");
  if (get && path == "/remote-config") return document(remoteConfig, "application/json");
  if (get && path == "/probe") return document(probePage, "text/html");
  // For a balancer: 200 while every file (or the database) takes changes, 503 naming the one that
  // does not and why.
  if (get && path == "/health") {
    // The connection adds "Retry-After: 1" to the 503 when it writes the answer.
    if (auto fault = storage->FirstFault())
      return HttpResponse{503, "application/json",
                          wire::Dump(json{{"status", "unavailable"}, {"file", fault->file}, {"cause", fault->cause}})};
    return HttpResponse{200, "application/json", wire::Dump(json{{"status", "ok"}})};
  }
  if (get && path.rfind("/icons/", 0) == 0) {
    // Cuts off the seven characters of "/icons/": "/icons/gem.png" asks for "gem.png".
    if (auto png = ReadOfferIcon(operatorDir + "/icons", path.substr(7))) return HttpResponse{200, "image/png", *png};
    return HttpResponse{404, "text/plain", "no such icon"};
  }
  // The geolocation answer under both paths: the tier finder's and the install offers' ("/json").
  if (get && (path == "/geo" || path == "/json")) {
    // The pointer tells an absent parameter from an empty one: without "ip" the client's own
    // address is looked up, while "?ip=" looks up the empty string.
    const std::string* ip = req.Query("ip");
    std::string addr = ip ? *ip : req.remoteAddr;
    auto it = geoByAddress.find(addr);
    const GeoAnswer& a = it == geoByAddress.end() ? geoDefault : it->second;
    return HttpResponse{200, "application/json",
                        wire::Dump(json{{"country", a.country}, {"countryCode", a.countryCode}, {"query", addr}})};
  }
  return Refused(404);
}

// The order is essential. Each listener's Stop waits, up to its write deadline, for requests
// already read, and those may need a commit, so the storage must still be there. The console goes
// before the storage because the metrics collector reads the storage. The listeners are stopped
// but kept, so Port and the URLs still work afterwards.
void HiloServer::Impl::StopNow() {
  std::call_once(stopOnce, [this] {
    if (consoleHttp) consoleHttp->Stop();
    if (http) http->Stop();
    console.reset();
    storage.reset();  // commits what is queued, then closes
  });
}

HiloServer::HiloServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HiloServer::~HiloServer() { Stop(); }

void HiloServer::Stop() { impl_->StopNow(); }

// The port really bound, which differs from the option when that was 0.
int HiloServer::Port() const { return impl_->http->Port(); }

std::string HiloServer::BaseUrl() const {
  std::string host = impl_->options.bindAddress;
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  return std::string(impl_->http->Tls() ? "https://" : "http://") + host + ":" + std::to_string(Port());
}

std::string HiloServer::ConsoleUrl() const {
  if (!impl_->consoleHttp) return BaseUrl();
  // Cut at the last colon, as in Start, which has already refused a value without one.
  std::string host = impl_->options.consoleBind.substr(0, impl_->options.consoleBind.rfind(':'));
  if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
  return std::string(impl_->consoleHttp->Tls() ? "https://" : "http://") + host + ":" +
         std::to_string(impl_->consoleHttp->Port());
}

std::unique_ptr<HiloServer> HiloServer::Start(ServerOptions options) {
  // Either one is enough; with both given the database wins and the folder is not created.
  if (options.dataDir.empty() && options.database.empty()) throw std::runtime_error("no data folder or database given");
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  std::string dir = options.configDir.empty() ? DefaultConfigDir() : options.configDir;

  // The configuration is read before the data folder is made, so a bad file stops the start
  // without creating one.
  TitleConfig config = LoadTitleConfig(Pick(options.titleConfigPath, dir, "title.json"));
  impl->LoadOperatorFiles(dir);

  std::error_code ec;
  if (options.database.empty()) fs::create_directories(options.dataDir, ec);
  // `ec` stays clear when a database is used or the folder already exists.
  if (ec) throw std::runtime_error("cannot create data folder " + options.dataDir + ": " + ec.message());
  StorageOptions storageOptions;
  storageOptions.database = options.database;
  storageOptions.databaseConnections = options.databaseConnections;
  storageOptions.shards = options.shards;
  storageOptions.store.maxBatch = options.maxBatch;
  storageOptions.store.flushers = options.flushers;
  impl->storage = std::make_unique<Storage>(options.dataDir, storageOptions);

  HttpServerOptions http;
  http.bindAddress = options.bindAddress;
  http.port = options.port;
  http.workers = options.threads > 0 ? static_cast<size_t>(options.threads) : 64;
  // The limits here and the payout and hashing settings below are copied out now, because `config`
  // is moved into the Api further down.
  http.maxBodyBytes = config.limits.maxBodyBytes;
  http.maxConnections = options.maxConnections;
  http.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
  http.trustedProxies = options.trustedProxies;
  http.idleTimeout = options.idleTimeout;
  // A quarter of the cores but at least two: 16 cores give 4, 4 cores give 2, and so does an
  // unknown count, reported as 0.
  http.networkThreads =
      options.networkThreads ? options.networkThreads : std::max<size_t>(2, std::thread::hardware_concurrency() / 4);
  http.requestDeadline = options.requestDeadline;
  http.tlsCertPath = options.tlsCertPath;
  http.tlsKeyPath = options.tlsKeyPath;
  ConsoleOptions consoleOptions;
  consoleOptions.dataDir = options.database.empty() ? options.dataDir : options.database;
  consoleOptions.review = config.payouts.review;
  consoleOptions.hashing = config.passwordHashing;
  // Browsers do not send Secure cookies over plain HTTP, so the flag follows whether this server
  // itself speaks TLS.
  consoleOptions.secureCookies = !options.tlsCertPath.empty();
  consoleOptions.chartJsPath = options.chartJsPath;
  consoleOptions.sampleEvery = options.consoleSampleEvery;
  impl->api = std::make_unique<Api>(std::move(config), *impl->storage, options.clock);
  Api* api = impl->api.get();
  // The console reads the time through the Api, so a clock passed in the options governs both. The
  // plain pointer holds because the Api is declared before the console and outlives it.
  consoleOptions.nowMs = [api] { return api->NowMs(); };
  impl->DescribeMetrics();
  impl->console = std::make_unique<Console>(std::move(consoleOptions), impl->metrics);

  // `impl` is moved into the HiloServer at the end, but the object stays at the same address, so
  // the handlers can keep this pointer.
  Impl* raw = impl.get();
  // For answers the HTTP layer makes without a handler's result, such as an oversized request, a
  // full queue or a handler that threw. They are counted by status but not timed.
  auto refusal = [raw](int status) {
    raw->metrics.Add("hilo_requests_total", {{"operation", "refused"}, {"status", std::to_string(status)}});
    return Impl::Refused(status);
  };
  if (!options.consoleBind.empty()) {
    const size_t colon = options.consoleBind.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--console-bind is ADDRESS:PORT, not " + options.consoleBind);
    // Starts from the main listener's settings, so TLS, trusted proxies and limits are the same on
    // both.
    HttpServerOptions own = http;
    own.bindAddress = options.consoleBind.substr(0, colon);
    try {
      // Text that is not a number and a number too large for an int both throw and get the same
      // message; the 0 to 65535 range is checked by HttpServer::Start.
      own.port = std::stoi(options.consoleBind.substr(colon + 1));
    } catch (const std::exception&) {
      throw std::runtime_error("--console-bind is ADDRESS:PORT, not " + options.consoleBind);
    }
    own.networkThreads = 1;
    own.workers = 4;
    HttpHandlers operatorHandlers;
    // This listener has a single network thread, so console work, which hashes passwords and reads
    // files, always goes to its workers.
    operatorHandlers.runsInline = [](const HttpRequest&) { return false; };
    operatorHandlers.handle = [raw](const HttpRequest& req, HttpReply reply) {
      const auto start = std::chrono::steady_clock::now();
      HttpResponse answer = raw->ServeOperator(req).value_or(Impl::Refused(404));
      raw->Count(Console::Serves(req.path) ? "console" : req.path == "/metrics" ? "metrics" : "other", answer.status, start);
      reply(std::move(answer));
    };
    operatorHandlers.refusal = refusal;
    impl->consoleHttp = HttpServer::Start(own, std::move(operatorHandlers));
  }
  HttpHandlers handlers;
  handlers.runsInline = [raw](const HttpRequest& req) { return raw->RunsInline(req); };
  handlers.handle = [raw](const HttpRequest& req, HttpReply reply) { raw->Serve(req, reply); };
  handlers.refusal = refusal;
  // Opened last, since requests can arrive before Start returns. If the port cannot be bound, the
  // exception destroys `impl`, which also stops a console listener already running.
  impl->http = HttpServer::Start(http, std::move(handlers));
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<HiloServer>(new HiloServer(std::move(impl)));
}

}  // namespace hilo::server

// hilo-server: the reference backend and operator endpoints as a stand-alone process.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "server/hilo_server.h"
#include "server/log.h"
#include "server/payouts.h"

namespace {

int Serve(const hilo::server::ServerOptions& options) {
  // Block the stop signals before any thread starts so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  auto server = hilo::server::HiloServer::Start(options);
  std::printf("hilo-server listening on %s\n", server->BaseUrl().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  hilo::server::Log(hilo::server::LogLevel::Info, "stopping");
  server->Stop();
  return 0;
}

int Payouts(const std::string& dataDir) {
  auto rows = hilo::server::ListPayouts(dataDir);
  std::printf("id\tmethod\tamount\tplayer\tmatched\titem\tname\taccount\tcountry\tdate\n");
  for (const auto& p : rows) {
    std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", static_cast<long long>(p.payoutId), p.method.c_str(),
                p.amount.c_str(), p.playerId.c_str(), p.matched ? "yes" : "no", p.matched ? p.itemId.c_str() : "-",
                p.fullName.c_str(), p.account.c_str(), p.country.c_str(), p.payoutDate.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Hi-Lo Dice reference backend"};
  app.require_subcommand(1);

  hilo::server::ServerOptions options;
  auto* serve = app.add_subcommand("serve", "serve the backend and the operator endpoints");
  serve->add_option("--data-dir", options.dataDir, "folder of the database")->required();
  serve->add_option("--config", options.configDir, "folder of the title and operator files")
      ->default_str(hilo::server::DefaultConfigDir());
  serve->add_option("--port", options.port, "TCP port; 0 picks a free one");
  serve->add_option("--bind", options.bindAddress, "address to listen on");
  serve->add_option("--threads", options.threads, "request threads (at least the keep-alive connections)");
  serve->add_option("--shards", options.shards, "player database files of a new data folder");
  auto* cert = serve->add_option("--tls-cert", options.tlsCertPath, "PEM certificate: serve HTTPS");
  auto* key = serve->add_option("--tls-key", options.tlsKeyPath, "PEM private key");
  cert->needs(key);
  key->needs(cert);

  std::string payoutsDir;
  auto* payouts = app.add_subcommand("payouts", "list the received payout forms");
  payouts->add_option("--data-dir", payoutsDir, "folder of the database")->required();

  CLI11_PARSE(app, argc, argv);
  try {
    if (*serve) return Serve(options);
    if (*payouts) return Payouts(payoutsDir);
  } catch (const std::exception& e) {
    hilo::server::Log(hilo::server::LogLevel::Error, "%s", e.what());
    return 1;
  }
  return 2;
}

// hilo-server: the reference backend and operator endpoints as a stand-alone process.
#include <CLI/CLI.hpp>
#include <iostream>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "server/hilo_server.h"
#include "server/log.h"
#include "server/payouts.h"
#include "server/store.h"
#include "server/title_config.h"

namespace {

// Each connection is a file descriptor. Past the process's limit a new connection is not closed
// at once, as the connection bound would: it waits unaccepted until an open one ends (up to the
// request deadline). Debian's default soft limit (1024) is below the default bound, so the soft
// limit is raised to the hard one.
void AllowEnoughFiles(size_t maxConnections) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  const rlim_t wanted = static_cast<rlim_t>(maxConnections) + 64;  // the database files and the rest
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted)
    hilo::server::Log(hilo::server::LogLevel::Warning,
                      "open files are limited to %llu, below --max-connections %zu plus the database files; "
                      "connections past the limit wait unaccepted",
                      static_cast<unsigned long long>(files.rlim_cur), maxConnections);
}

int Serve(const hilo::server::ServerOptions& options) {
  // Block the stop signals before any thread starts so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  hilo::server::KeepFreedMemory();
  AllowEnoughFiles(options.maxConnections);
  auto server = hilo::server::HiloServer::Start(options);
  std::printf("hilo-server listening on %s\n", server->BaseUrl().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  hilo::server::Log(hilo::server::LogLevel::Info, "stopping");
  server->Stop();
  return 0;
}

struct PayoutsCommand {
  std::string dataDir;
  std::string configDir = hilo::server::DefaultConfigDir();
  std::string format = "table";
  bool refused = false;
  std::string id;
  std::string note;
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

hilo::server::PayoutReviewConfig ReviewConfig(const PayoutsCommand& c) {
  return hilo::server::LoadTitleConfig(c.configDir + "/title.json").payouts.review;
}

int ListPayouts(const PayoutsCommand& c) {
  using hilo::server::ListFormat;
  ListFormat format = c.format == "csv" ? ListFormat::Csv : c.format == "json" ? ListFormat::Json : ListFormat::Table;
  auto review = hilo::server::LoadPayoutReview(c.dataDir, ReviewConfig(c));
  std::fputs(hilo::server::FormatPayoutList(review, format, c.refused).c_str(), stdout);
  return 0;
}

int ShowPayout(const PayoutsCommand& c) {
  auto review = hilo::server::LoadPayoutReview(c.dataDir, ReviewConfig(c));
  const auto* request = hilo::server::FindPayoutRequest(review, c.id);
  if (!request) {
    std::fprintf(stderr, "hilo-server: no such payout request: %s\n", hilo::server::EscapeForTerminal(c.id).c_str());
    return 1;
  }
  std::fputs(hilo::server::FormatPayoutRequest(*request).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Hi-Lo Dice reference backend"};
  app.require_subcommand(1);

  hilo::server::ServerOptions options;
  auto* serve = app.add_subcommand("serve", "serve the backend and the operator endpoints");
  auto* dataDir = serve->add_option("--data-dir", options.dataDir, "folder of the database files (SQLite)");
  auto* database = serve->add_option("--database", options.database,
                                     "postgresql://… : keep everything in that PostgreSQL database instead");
  dataDir->excludes(database);
  serve->add_option("--database-connections", options.databaseConnections, "PostgreSQL connections of this instance")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  serve->add_option("--config", options.configDir, "folder of the title and operator files")
      ->default_str(hilo::server::DefaultConfigDir());
  serve->add_option("--port", options.port, "TCP port; 0 picks a free one")->check(CLI::Range(0, 65535))->capture_default_str();
  serve->add_option("--bind", options.bindAddress, "address to listen on")->capture_default_str();
  serve->add_option("--title", options.titleConfigPath, "title file, instead of the config folder's title.json");
  serve->add_option("--threads", options.threads, "request handlers running at once")->check(CLI::Range(1, 4096))->capture_default_str();
  serve->add_option("--max-connections", options.maxConnections, "connections open at once; more are closed")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  serve->add_option("--network-threads", options.networkThreads, "threads serving the connections (0: a quarter of the cores)")
      ->check(CLI::Range(0, 256))
      ->capture_default_str();
  int deadlineMs = static_cast<int>(options.requestDeadline.count());
  serve->add_option("--request-deadline-ms", deadlineMs, "time for a whole request; slower clients are dropped")
      ->check(CLI::Range(1, 3600 * 1000))
      ->capture_default_str();
  serve->add_option("--shards", options.shards, "player database files of a new data folder")->check(CLI::Range(1, 64))->capture_default_str();
  serve->add_option("--flushers", options.flushers, "flushes of one database file that may run at once")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  options.journal = true;
  serve->add_flag("!--no-journal", options.journal,
                  "commit each batch of a player file to SQLite instead of journaling it and committing now and then");
  auto* cert = serve->add_option("--tls-cert", options.tlsCertPath, "PEM certificate: serve HTTPS");
  auto* key = serve->add_option("--tls-key", options.tlsKeyPath, "PEM private key");
  cert->needs(key);
  key->needs(cert);

  PayoutsCommand pc;
  auto* payouts = app.add_subcommand("payouts", "review the payout requests: list, show, approve, reject, sent");
  auto* payoutsDir = payouts->add_option("--data-dir", pc.dataDir, "folder of the database files (SQLite)");
  auto* payoutsDb = payouts->add_option("--database", pc.dataDir, "postgresql://… : the server's PostgreSQL database");
  payoutsDir->excludes(payoutsDb);
  payouts->add_option("--config", pc.configDir, "folder of the title file (review thresholds)")->capture_default_str();
  payouts->add_option("--format", pc.format, "list as table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->capture_default_str();
  payouts->add_flag("--refused", pc.refused, "also list the refused posts");
  auto* list = payouts->add_subcommand("list", "list the requests with their flags (the default)");
  auto* show = payouts->add_subcommand("show", "every field and flag of one request");
  show->add_option("id", pc.id, "request id")->required();
  auto* approve = payouts->add_subcommand("approve", "requested -> approved");
  auto* reject = payouts->add_subcommand("reject", "requested -> rejected; the coins go back to the player");
  auto* sent = payouts->add_subcommand("sent", "approved -> sent");
  for (auto* move : {approve, reject, sent}) {
    move->add_option("id", pc.id, "request id")->required();
    move->add_option("--note", pc.note, "a note kept with the request");
  }
  // The review's own options also after the command, as the README writes them
  // ("payouts --data-dir DIR list --format csv").
  for (auto* command : {list, show, approve, reject, sent}) command->fallthrough();

  // A first word that names no subcommand is named back: the parser alone would only say that a
  // subcommand is required.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->check_name(argv[1]);
    if (!known) {
      std::string names;
      for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
      std::cerr << "hilo-server: unknown subcommand '" << argv[1] << "' (" << names << "; --help says more)\n";
      return 2;
    }
  }
  CLI11_PARSE(app, argc, argv);
  options.requestDeadline = std::chrono::milliseconds(deadlineMs);
  // For the soak tests only (tests/soak): a small journal turns its halves many times a second.
  // Read once, here; it sizes a journal only when one is made.
  if (const char* bytes = std::getenv("HILO_JOURNAL_BYTES"); bytes && *bytes) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(bytes, &end, 10);
    if (errno != 0 || *end != '\0' || *bytes == '-' || n == 0 || n > (1ull << 34)) {
      std::fprintf(stderr, "hilo-server: HILO_JOURNAL_BYTES is a size in bytes up to 16 GiB, not '%s'\n", bytes);
      return 2;
    }
    options.journalBytes = static_cast<size_t>(n);
  }
  try {
    if (*serve) {
      if (options.dataDir.empty() && options.database.empty())
        throw std::runtime_error("serve needs --data-dir or --database");
      return Serve(options);
    }
    if (*payouts) {
      if (pc.dataDir.empty()) throw std::runtime_error("payouts needs --data-dir or --database");
      if (*show) return ShowPayout(pc);
      if (*approve) hilo::server::ApprovePayout(pc.dataDir, pc.id, NowMs(), pc.note);
      else if (*reject) hilo::server::RejectPayout(pc.dataDir, pc.id, NowMs(), pc.note);
      else if (*sent) hilo::server::MarkPayoutSent(pc.dataDir, pc.id, NowMs(), pc.note);
      else return ListPayouts(pc);
      std::printf("%s: %s\n", hilo::server::EscapeForTerminal(pc.id).c_str(),
                  *approve ? "approved" : *reject ? "rejected, coins given back" : "sent");
      return 0;
    }
  } catch (const std::exception& e) {
    hilo::server::Log(hilo::server::LogLevel::Error, "%s", e.what());
    return 1;
  }
  return 2;
}

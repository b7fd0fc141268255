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

#include "install/version.h"
#include "server/backup.h"
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "server/hilo_server.h"
#include "server/log.h"
#include "server/operators.h"
#include "server/password_hashing.h"
#include "server/payouts.h"
#include "server/storage.h"
#include "server/title_config.h"

namespace {

// Each connection is a file descriptor. Past the process's limit a new connection is not closed
// at once, as the connection bound would: it waits unaccepted until an open one ends (up to the
// request deadline). Debian's default soft limit (1024) is below the default bound, so the soft
// limit is raised to the hard one.
void AllowEnoughFiles(size_t maxConnections) {
  // When the limit cannot be read, the process keeps the one it has and nothing is logged.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Read back rather than assumed: setrlimit may have been refused, and the comparison below
    // must use the limit really in force.
    getrlimit(RLIMIT_NOFILE, &files);
  }
  // With 1000 connections the process wants 1064 descriptors. A lower limit brings only the
  // warning, and the server starts all the same.
  const rlim_t wanted = static_cast<rlim_t>(maxConnections) + 64;  // the database files and the rest
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted)
    hilo::server::Log(hilo::server::LogLevel::Warning,
                      "open files are limited to %llu, below --max-connections %zu plus the database files; "
                      "connections past the limit wait unaccepted",
                      static_cast<unsigned long long>(files.rlim_cur), maxConnections);
}

// Runs the server until SIGINT or SIGTERM. The process-wide settings (signal mask, ignored
// signals, file limit) come before Start because the threads it makes live under them. An
// exception from Start passes through to main, which logs it and exits with 1.
int Serve(const hilo::server::ServerOptions& options) {
  // Block the stop signals before any thread starts so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A new thread inherits the mask of the one that creates it. If any thread left these signals
  // unblocked, their default action could end the process there, and Stop would never run.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with EPIPE, an error for the writer
  // alone, where the signal's default action would end the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit then fails the write (a storage fault the store answers and heals from)
  // instead of killing the server.
  std::signal(SIGXFSZ, SIG_IGN);

  hilo::server::KeepFreedMemory();
  AllowEnoughFiles(options.maxConnections);
  auto server = hilo::server::HiloServer::Start(options);
  std::printf("hilo-server listening on %s\n", server->BaseUrl().c_str());
  if (!options.consoleBind.empty()) std::printf("hilo-server console on %s/console\n", server->ConsoleUrl().c_str());
  // Stdout is fully buffered when it is a pipe or a file, so without the flush a script waiting
  // for the address would see nothing until the server quits.
  std::fflush(stdout);
  int sig = 0;
  // A stop signal that arrived while Start was running is still pending, since it is blocked, and
  // is taken here at once: the server then stops in order instead of missing it.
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
  // Left empty when not given; main then falls back to $USER.
  std::string operatorName;
};

// What the parser fills for the operators commands. As in PayoutsCommand, dataDir may be a folder
// or a database address; role counts only when adding.
struct OperatorsCommand {
  std::string dataDir;
  std::string configDir = hilo::server::DefaultConfigDir();
  std::string name;
  std::string role = "reviewer";
};

// The first line of standard input; not echoed when it is a terminal. A password is never an
// argument: those show in the process list.
std::string ReadPassword() {
  termios old{};
  // The settings must also have been read: without them there would be nothing to put back after
  // the prompt.
  const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    // The prompt goes to stderr, which keeps it out of redirected standard output.
    std::fputs("password: ", stderr);
    termios quiet = old;
    // Only the echo is turned off. The terminal still edits by line, so backspace works and Enter
    // ends the password.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  // At end of input the line stays empty, which the length check in RunOperators refuses.
  std::getline(std::cin, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The user's Enter was not echoed either, so the cursor is moved to a new line here.
    std::fputs("\n", stderr);
  }
  // A password piped in with Windows line ends would otherwise keep the carriage return, and its
  // hash would never match the same password typed at a login.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Neither flag set means list: main passes whether add or remove was parsed, and the parser has
// already insisted on a subcommand.
int RunOperators(const OperatorsCommand& c, bool add, bool remove) {
  hilo::server::Operators operators(c.dataDir);
  if (add) {
    std::string password = ReadPassword();
    // Checked before the title file is loaded and the hash computed, so a refused password changes
    // nothing.
    if (password.size() < 10) throw std::runtime_error("an operator's password has at least 10 characters");
    auto title = hilo::server::LoadTitleConfig(c.configDir + "/title.json");
    hilo::server::PasswordHasher hasher(title.passwordHashing);
    operators.Add(c.name, c.role, hasher.Hash(password, "command line"), std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    std::printf("operator %s added (%s)\n", c.name.c_str(), c.role.c_str());
    return 0;
  }
  if (remove) {
    // Removing a name that does not exist is a failure with exit code 1, so a script can tell it
    // from a real removal.
    if (!operators.Remove(c.name)) throw std::runtime_error("there is no operator " + c.name);
    std::printf("operator %s removed; their console sessions end at their next page\n", c.name.c_str());
    return 0;
  }
  // One operator a line, name and role parted by a tab. With no operators it prints nothing and
  // still succeeds.
  for (const auto& op : operators.List()) std::printf("%s\t%s\n", op.name.c_str(), op.role.c_str());
  return 0;
}

// Wall-clock milliseconds since the Unix epoch. A steady clock would not do: the time is handed to
// ReviewPayout to go with a request, and must mean the same in another process.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads title.json from the --config folder on each call. Only list and show need these settings;
// the moves go to ReviewPayout without them.
hilo::server::PayoutReviewConfig ReviewConfig(const PayoutsCommand& c) {
  return hilo::server::LoadTitleConfig(c.configDir + "/title.json").payouts.review;
}

int ListPayouts(const PayoutsCommand& c) {
  using hilo::server::ListFormat;
  // Any word but csv and json means the table; the parser's IsMember check has already turned away
  // the rest.
  ListFormat format = c.format == "csv" ? ListFormat::Csv : c.format == "json" ? ListFormat::Json : ListFormat::Table;
  auto review = hilo::server::LoadPayoutReview(c.dataDir, ReviewConfig(c));
  // Printed with fputs because the text is data: printf would read a percent sign in it as a
  // conversion.
  std::fputs(hilo::server::FormatPayoutList(review, format, c.refused).c_str(), stdout);
  return 0;
}

// Loads the whole review and picks one request from it. The request is held by pointer, so review
// has to stay in scope until the text is printed.
int ShowPayout(const PayoutsCommand& c) {
  auto review = hilo::server::LoadPayoutReview(c.dataDir, ReviewConfig(c));
  const auto* request = hilo::server::FindPayoutRequest(review, c.id);
  if (!request) {
    // The id is echoed as the user typed it, so it is escaped first to keep control characters
    // from reaching the terminal.
    std::fprintf(stderr, "hilo-server: no such payout request: %s\n", hilo::server::EscapeForTerminal(c.id).c_str());
    return 1;
  }
  std::fputs(hilo::server::FormatPayoutRequest(*request).c_str(), stdout);
  return 0;
}

}  // namespace

// Binds each option to a local variable, parses, then runs the one subcommand chosen. Exit codes:
// 0 when done, 1 when the command throws or show finds no request, 2 for an unknown first word;
// other parse errors give the parser's own code.
int main(int argc, char** argv) {
  CLI::App app{"Hi-Lo Dice reference backend"};
  app.set_version_flag("--version", hilo::install::VersionLine("hilo-server"), "print the version and the commit, then quit");
  app.require_subcommand(1);

  hilo::server::ServerOptions options;
  auto* serve = app.add_subcommand("serve", "serve the backend and the operator endpoints");
  auto* dataDir = serve->add_option("--data-dir", options.dataDir, "folder of the database files (SQLite)");
  auto* database = serve->add_option("--database", options.database,
                                     "postgresql://… : keep everything in that PostgreSQL database instead");
  // Giving both is a parse error. Giving neither passes the parser and is caught after it, where
  // serve throws.
  dataDir->excludes(database);
  serve->add_option("--database-connections", options.databaseConnections, "PostgreSQL connections of this instance")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  // default_str sets only the text shown in the help; the value used without the option is
  // whatever ServerOptions starts with.
  serve->add_option("--config", options.configDir, "folder of the title and operator files")
      ->default_str(hilo::server::DefaultConfigDir());
  serve->add_option("--port", options.port, "TCP port; 0 picks a free one")->check(CLI::Range(0, 65535))->capture_default_str();
  serve->add_option("--bind", options.bindAddress, "address to listen on")->capture_default_str();
  serve->add_option("--title", options.titleConfigPath, "title file, instead of the config folder's title.json");
  serve->add_option("--threads", options.threads, "request handlers running at once")->check(CLI::Range(1, 4096))->capture_default_str();
  serve->add_option("--max-connections", options.maxConnections, "connections open at once; more are closed")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  serve->add_option("--max-connections-per-address", options.maxConnectionsPerAddress,
                    "connections open at once from one client address (IPv6: one /64); a trusted proxy is not limited")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  serve->add_option("--trusted-proxy", options.trustedProxies,
                    "a balancer's network (CIDR) or address whose X-Forwarded-For names the client; repeatable");
  // The parser fills a plain int here, as it does for the two other durations. Each must be copied
  // back into options after parsing, or its option would have no effect. The upper bound, 3600 *
  // 1000, is one hour.
  int idleMs = static_cast<int>(options.idleTimeout.count());
  serve->add_option("--idle-timeout-ms", idleMs, "a connection waiting for a request is closed after this long")
      ->check(CLI::Range(1, 3600 * 1000))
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
  serve->add_option("--console-bind", options.consoleBind,
                    "ADDRESS:PORT: serve the operator's console and /metrics there alone, not on --port");
  int sampleMs = static_cast<int>(options.consoleSampleEvery.count());
  serve->add_option("--console-sample-ms", sampleMs, "the console's health panel: one sample this often")
      ->check(CLI::Range(100, 3600 * 1000))
      ->capture_default_str();
  serve->add_option("--chart-js", options.chartJsPath, "the console's chart library (default: Debian's libjs-chart.js)");
  auto* cert = serve->add_option("--tls-cert", options.tlsCertPath, "PEM certificate: serve HTTPS");
  auto* key = serve->add_option("--tls-key", options.tlsKeyPath, "PEM private key");
  // needs works one way only, so both lines are required to make a certificate without a key, or a
  // key without a certificate, a parse error.
  cert->needs(key);
  key->needs(cert);

  PayoutsCommand pc;
  auto* payouts = app.add_subcommand("payouts", "review the payout requests: list, show, approve, reject, sent");
  auto* payoutsDir = payouts->add_option("--data-dir", pc.dataDir, "folder of the database files (SQLite)");
  auto* payoutsDb = payouts->add_option("--database", pc.dataDir, "postgresql://… : the server's PostgreSQL database");
  // Both options write to pc.dataDir, so allowing them together would let one overwrite the other.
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
    move->add_option("--operator", pc.operatorName, "the name recorded with the move (default: $USER)");
  }
  // The review's own options also after the command, as the README writes them
  // ("payouts --data-dir DIR list --format csv").
  for (auto* command : {list, show, approve, reject, sent}) command->fallthrough();

  OperatorsCommand oc;
  auto* operators = app.add_subcommand("operators", "the console's operator accounts: add, list, remove");
  auto* operatorsDir = operators->add_option("--data-dir", oc.dataDir, "folder of the database files (SQLite)");
  auto* operatorsDb = operators->add_option("--database", oc.dataDir, "postgresql://… : the server's PostgreSQL database");
  operatorsDir->excludes(operatorsDb);
  operators->add_option("--config", oc.configDir, "folder of the title file (password hashing)")->capture_default_str();
  // Unlike payouts, which lists when no command follows it, a bare "operators" is a parse error.
  operators->require_subcommand(1);
  auto* operatorAdd = operators->add_subcommand("add", "a new operator; the password is read from standard input");
  operatorAdd->add_option("name", oc.name, "operator name")->required();
  operatorAdd->add_option("--role", oc.role, "reviewer (may approve, reject, mark sent) or viewer (may only look)")
      ->check(CLI::IsMember({"reviewer", "viewer"}))
      ->capture_default_str();
  operators->add_subcommand("list", "every operator with their role");
  auto* operatorRemove = operators->add_subcommand("remove", "remove an operator");
  operatorRemove->add_option("name", oc.name, "operator name")->required();
  // With an empty filter get_subcommands returns them all, parsed or not. The loop has to follow
  // the last add_subcommand above, or a later one would not accept --data-dir after its name.
  for (auto* command : operators->get_subcommands({})) command->fallthrough();

  // Copies of the database files while the server serves from them, and a new data folder from one.
  std::string backupFrom, backupTo;
  auto* backup = app.add_subcommand("backup", "copy every database file of a data folder, also while a server serves from it");
  // backup and restore share the two strings, always source and target. --data-dir is therefore
  // the source here but the target in restore.
  backup->add_option("--data-dir", backupFrom, "the server's data folder")->required();
  backup->add_option("--to", backupTo, "a new or empty folder for the copies")->required();
  auto* restore = app.add_subcommand("restore", "make a new data folder from a backup");
  restore->add_option("--from", backupFrom, "the backup's folder")->required();
  restore->add_option("--data-dir", backupTo, "a new or empty folder to serve from")->required();

  // A first word that names no subcommand is named back: the parser alone would only say that a
  // subcommand is required.
  if (argc > 1 && argv[1][0] != '-') {
    // A first argument starting with a dash, such as --help, skips this check and goes to the
    // parser. For "serv" the message lists serve, payouts, operators, backup, restore and the exit
    // code is 2.
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->check_name(argv[1]);
    if (!known) {
      std::string names;
      for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
      std::cerr << "hilo-server: unknown subcommand '" << argv[1] << "' (" << names << "; --help says more)\n";
      return 2;
    }
  }
  // The macro returns from main on a parse error and also after --help or --version, so nothing
  // below runs in those cases.
  CLI11_PARSE(app, argc, argv);
  options.requestDeadline = std::chrono::milliseconds(deadlineMs);
  options.idleTimeout = std::chrono::milliseconds(idleMs);
  options.consoleSampleEvery = std::chrono::milliseconds(sampleMs);
  try {
    if (*serve) {
      if (options.dataDir.empty() && options.database.empty())
        throw std::runtime_error("serve needs --data-dir or --database");
      return Serve(options);
    }
    if (*backup || *restore) {
      const auto files = *backup ? hilo::server::BackupDataDir(backupFrom, backupTo)
                                 : hilo::server::RestoreDataDir(backupFrom, backupTo);
      std::string names;
      for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
      std::printf("%s %s into %s\n", *backup ? "backed up" : "restored", names.c_str(), backupTo.c_str());
      return 0;
    }
    if (*payouts) {
      if (pc.dataDir.empty()) throw std::runtime_error("payouts needs --data-dir or --database");
      if (*show) return ShowPayout(pc);
      // Covers both "payouts list" and "payouts" alone. Past this line one of the three moves was
      // given, which is why the last branch of the choice below can stand for sent.
      if (!*approve && !*reject && !*sent) return ListPayouts(pc);
      // The console's operation: one review, two faces.
      hilo::server::ReviewAction action;
      action.id = pc.id;
      action.move = *approve  ? hilo::server::ReviewMove::Approve
                    : *reject ? hilo::server::ReviewMove::Reject
                              : hilo::server::ReviewMove::MarkSent;
      action.note = pc.note;
      const char* user = std::getenv("USER");
      // The --operator name wins, then $USER; a $USER that is set but empty counts as missing and
      // gives "command line".
      action.operatorName = !pc.operatorName.empty() ? pc.operatorName : user && *user ? user : "command line";
      auto outcome = hilo::server::ReviewPayout(pc.dataDir, action, NowMs());
      // A refused move carries its reason in the outcome; thrown, it is logged by the handler
      // below and ends with exit code 1.
      if (!outcome.done) throw std::runtime_error(outcome.refusal);
      // The string built for a rejection is a temporary, but it lives until the whole printf call
      // ends, so its c_str() is valid while printing.
      std::printf("%s: %s\n", hilo::server::EscapeForTerminal(pc.id).c_str(),
                  *approve ? "approved"
                  : *reject ? ("rejected, coins given back (" + std::to_string(outcome.refunded) + ")").c_str()
                            : "sent");
      return 0;
    }
    if (*operators) {
      if (oc.dataDir.empty()) throw std::runtime_error("operators needs --data-dir or --database");
      return RunOperators(oc, operatorAdd->parsed(), operatorRemove->parsed());
    }
  } catch (const std::exception& e) {
    // The message is passed as an argument, never as the format, since it may hold a percent sign.
    hilo::server::Log(hilo::server::LogLevel::Error, "%s", e.what());
    return 1;
  }
  // Each subcommand's branch above returns or throws, and the parser demands a subcommand, so this
  // is reached only if one is added without a branch of its own.
  return 2;
}

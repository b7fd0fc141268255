#pragma once
// The reference backend and the operator's web endpoints in one embeddable server. The game can
// start it in-process on a free loopback port; `hilo-server serve` runs the same class.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hilo::server {

struct ServerOptions {
  std::string dataDir;    // holds the database files (see server/store.h); created when missing
  // postgresql://… stores everything in that database instead (dataDir is then not needed), so
  // that several instances can serve the same players.
  std::string database;
  size_t databaseConnections = 64;
  std::string configDir;  // "" = DefaultConfigDir()
  // Single files, each overriding its default name inside configDir.
  std::string titleConfigPath;     // title.json
  std::string remoteConfigPath;    // remote_config.json
  std::string offerDocumentPath;   // AppDataJsonFile.txt
  std::string geoConfigPath;       // geo.json
  std::string probePagePath;       // probe.html
  std::string bindAddress = "127.0.0.1";
  int port = 0;  // 0 = pick a free port
  int threads = 64;  // request handlers running at once (each may wait for a commit)
  std::function<std::chrono::system_clock::time_point()> clock;  // default: the system clock
  std::string tlsCertPath, tlsKeyPath;  // both set = HTTPS
  size_t maxBatch = 256;  // changes per group commit
  size_t flushers = 1;    // flushes of one file at once
  // Player shards of a new data folder, each its own file and writer so that their flushes
  // overlap. Two measured best for 64 busy clients on one disk (more shards make every flush
  // slower than they gain); an existing folder keeps its count.
  size_t shards = 2;
  size_t maxConnections = 1024;
  // From one client address (IPv6: one /64); past it, that address's oldest idle connection goes.
  size_t maxConnectionsPerAddress = 128;
  // Peers whose X-Forwarded-For names the client ("10.0.0.0/8", an address): a balancer's.
  std::vector<std::string> trustedProxies;
  // Threads reading and writing the connections (the handlers run on `threads` of their own);
  // 0 = a quarter of the cores, at least two.
  size_t networkThreads = 0;
  // Headers and body of a request must arrive within this from its first byte; slower clients
  // are dropped.
  std::chrono::milliseconds requestDeadline{5000};
  // A connection waiting for a request (new, or kept alive) is closed after this long.
  std::chrono::milliseconds idleTimeout{2000};
  // The operator's console (/console) and figures (/metrics): "" = on the same port as the rest;
  // "ADDRESS:PORT" = there alone (port 0 picks one), and the main port does not serve them.
  std::string consoleBind;
  std::string chartJsPath;  // "" = Debian's libjs-chart.js
  std::chrono::milliseconds consoleSampleEvery{5000};  // the console's health panel step
};

// The title and operator files: $HILO_SERVER_CONFIG, else <prefix>/share/hilo-server/config (or the
// game's share/hilo/config) beside the executable's folder, else a build folder's checkout's config/.
std::string DefaultConfigDir();

class HiloServer {
 public:
  // Throws std::runtime_error with the reason when the server cannot start.
  static std::unique_ptr<HiloServer> Start(ServerOptions options);
  ~HiloServer();

  int Port() const;
  std::string BaseUrl() const;  // e.g. http://127.0.0.1:41234
  std::string ConsoleUrl() const;  // the console's base: BaseUrl() unless it has an address of its own
  // Stops accepting, finishes the requests in progress and commits what is queued. Idempotent.
  void Stop();

  struct Impl;

 private:
  explicit HiloServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace hilo::server

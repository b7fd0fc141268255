#pragma once
// The reference backend and the operator's web endpoints in one embeddable server. The game can
// start it in-process on a free loopback port; `hilo-server serve` runs the same class.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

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
  // The player shards make each batch durable in a redo journal and commit to SQLite only now
  // and then (server/store.h): fewer writes per change for a busy server (`serve` has it on).
  // Off, every batch is a commit of its own, so another connection on the files sees each
  // change as soon as it is answered (the game's embedded server, whose tests read its files).
  bool journal = false;
  size_t journalBytes = 4 << 20;  // each shard's journal, when made (StoreOptions::journalBytes)
  // Player shards of a new data folder, each its own file and writer so that their flushes
  // overlap. Two measured best for 64 busy clients on one disk (more shards make every flush
  // slower than they gain); an existing folder keeps its count.
  size_t shards = 2;
  size_t maxConnections = 1024;
  // Threads reading and writing the connections (the handlers run on `threads` of their own);
  // 0 = a quarter of the cores, at least two.
  size_t networkThreads = 0;
  // Headers and body of a request must arrive within this; slower clients, and connections idle
  // this long, are dropped.
  std::chrono::milliseconds requestDeadline{5000};
  // The operator's console (/console) and figures (/metrics): "" = on the same port as the rest;
  // "ADDRESS:PORT" = there alone (port 0 picks one), and the main port does not serve them.
  std::string consoleBind;
  std::string chartJsPath;  // "" = Debian's libjs-chart.js
  std::chrono::milliseconds consoleSampleEvery{5000};  // the console's health panel step
};

// The config folder of the source tree (HILO_SERVER_CONFIG overrides it).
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

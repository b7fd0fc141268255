#pragma once
// Where the stores live. A data folder holds one accounts file (players, devices, e-mail sign-ins,
// payout forms: rarely written), a sessions file and several player shards; a player's balances,
// ledger and purchases all live in the shard its id hashes to, so every per-player transaction
// stays in one file. Each file is a SqliteStore; the shards' flushes overlap, which is what lifts
// the rate of durable changes (one file is bound by one flush at a time). A postgresql:// URL
// instead keeps everything in that database (one shard: a distributed engine underneath spreads
// the players' rows itself), each kind of tables a PgStore over one shared pool.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/db.h"
#include "server/sqlite_store.h"
#include "server/store.h"

namespace hilo::server {

struct StorageOptions {
  // postgresql://… keeps everything in that PostgreSQL database instead of the data folder's
  // files; "" = the embedded SQLite engine.
  std::string database;
  size_t databaseConnections = 64;  // per server instance
  // Player shards of a new data folder. An existing folder keeps the count it was made with (it is
  // recorded in its accounts file): changing it would send players to the wrong file.
  size_t shards = 2;
  StoreOptions store;
};

// An exclusive lock on a data folder's lock file, held while the object lives: a data folder
// belongs to one server. Tools beside the server (the payout review) take none; they go through
// SQLite's own locking. The lock dies with its process, also with kill -9.
class DataFolderLock {
 public:
  // Throws DbError naming the process that holds it (its pid is written in the file).
  explicit DataFolderLock(const std::string& dataDir);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int fd_ = -1;
};

// The files of one data folder, or one PostgreSQL database. Folders made by the earlier
// single-file layout (hilo.db) are not read: nothing had shipped with it, so there is nothing to
// migrate.
class Storage {
 public:
  Storage(const std::string& dataDir, StorageOptions options);
  ~Storage();
  Store& Accounts() {
    accounts_->LockNextWriteFor({});
    return *accounts_;
  }
  // Session tickets: written at every sign-in, so not flushed per commit. A power loss may forget
  // the last sessions; their clients sign in again.
  Store& Sessions() {
    sessions_->LockNextWriteFor({});
    return *sessions_;
  }
  Store& ForPlayer(std::string_view playerId) {
    Store& s = *shards_[ShardOf(playerId, shards_.size())];
    s.LockNextWriteFor(playerId);
    return s;
  }
  size_t ShardCount() const { return shards_.size(); }
  // True when writes are queued to writer threads (the embedded engine), so a caller need not wait.
  bool WritesInBackground() const { return shards_.front()->WritesInBackground(); }
  // The first store that cannot commit now, with the file (or database) and the cause; nothing
  // while all commit.
  struct Fault {
    std::string file, cause;
  };
  std::optional<Fault> FirstFault();
  // Each store's figures by its name ("accounts", "sessions", "shard0", …), for /metrics.
  std::vector<std::pair<std::string, StoreFigures>> Figures();

  static size_t ShardOf(std::string_view playerId, size_t shards);

 private:
  std::unique_ptr<DataFolderLock> lock_;  // first made, last released
  std::unique_ptr<Store> accounts_;
  std::unique_ptr<Store> sessions_;
  std::vector<std::unique_ptr<Store>> shards_;
};

// File names inside a data folder.
std::string AccountsDatabasePath(const std::string& dataDir);
std::string SessionsDatabasePath(const std::string& dataDir);
std::string ShardDatabasePath(const std::string& dataDir, size_t shard);
std::string LockFilePath(const std::string& dataDir);
// A connection beside the server to the files of a data folder or, for a postgresql:// URL in
// its place, to that database (one shard).
std::unique_ptr<Db> OpenAccountsDb(const std::string& dataDirOrUrl, bool readOnly);
std::unique_ptr<Db> OpenShardDb(const std::string& dataDirOrUrl, size_t shard, bool readOnly);
// The shard count recorded in a data folder (read-only; throws when the folder has no accounts file);
// 1 for a PostgreSQL URL.
size_t RecordedShardCount(const std::string& dataDir);
// Every shard file of a data folder.
std::vector<std::string> ShardDatabasePaths(const std::string& dataDir);
// The file that holds a player's balances, ledger and purchases.
std::string PlayerDatabasePath(const std::string& dataDir, std::string_view playerId);

}  // namespace hilo::server

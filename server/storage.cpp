/*
 * Opens the stores for accounts, sessions and players, either as SQLite files in one data folder
 * or as PostgreSQL stores sharing one pool. For a folder, the constructor takes the lock, then
 * opens accounts, because the shard count recorded there decides how many player files follow. A
 * player's file is chosen by hashing the id modulo that count, so a changed count would send
 * players to other files. The free functions build the same paths or open single databases without
 * taking the lock.
 */
#include "server/storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "server/ledger.h"
#include "server/log.h"
#include "server/pg_store.h"
#include "server/sqlite_db.h"

namespace hilo::server {

std::string AccountsDatabasePath(const std::string& dataDir) { return dataDir + "/accounts.db"; }

std::string SessionsDatabasePath(const std::string& dataDir) { return dataDir + "/sessions.db"; }

std::string ShardDatabasePath(const std::string& dataDir, size_t shard) {
  return dataDir + "/players-" + std::to_string(shard) + ".db";
}

std::string LockFilePath(const std::string& dataDir) { return dataDir + "/hilo-server.lock"; }

// A folder that already exists only makes mkdir fail, which is ignored; if there is no folder at
// all, the open below fails and throws.
DataFolderLock::DataFolderLock(const std::string& dataDir) {
  // The folder is the server's alone (its files hold balances and password hashes).
  ::mkdir(dataDir.c_str(), 0700);
  ::chmod(dataDir.c_str(), 0700);
  const std::string path = LockFilePath(dataDir);
  // Without O_CLOEXEC a program started by the server would inherit the descriptor, and the lock
  // with it, and could hold the folder after the server ends.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw DbError("cannot open " + path + ": " + std::strerror(errno));
  // The kernel drops this lock when the holder's descriptor closes, even if the process was
  // killed, so a leftover lock file alone never blocks a start.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since pread and close may overwrite errno.
    const int error = errno;
    char pid[32] = {};
    const ssize_t n = ::pread(fd_, pid, sizeof pid - 1, 0);
    ::close(fd_);
    // A constructor that throws gets no destructor call, hence the close by hand.
    fd_ = -1;
    if (error != EWOULDBLOCK) throw DbError("cannot lock " + path + ": " + std::strerror(error));
    std::string holder(pid, n > 0 ? static_cast<size_t>(n) : 0);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    // The holder may not have written its pid yet, so anything but digits is reported as unknown.
    if (holder.empty() || holder.find_first_not_of("0123456789") != std::string::npos) holder = "unknown";
    throw DbError("the data folder " + dataDir + " is in use by another server (pid " + holder + ")");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first: writing 678 over a longer 12345 would leave a stray 5 behind. A failure is only
  // logged, because the lock holds without the pid.
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    Log(LogLevel::Warning, "cannot write the pid into %s: %s", path.c_str(), std::strerror(errno));
}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // the file stays: removing it would race with the next server's open
}

std::unique_ptr<Db> OpenAccountsDb(const std::string& dataDirOrUrl, bool readOnly) {
  if (PgPool::IsUrl(dataDirOrUrl)) return Db::ConnectPostgres(dataDirOrUrl);
  return std::make_unique<SqliteDb>(AccountsDatabasePath(dataDirOrUrl), readOnly);
}

std::unique_ptr<Db> OpenShardDb(const std::string& dataDirOrUrl, size_t shard, bool readOnly) {
  // The shard number plays no part with a URL: all players are then in one database.
  if (PgPool::IsUrl(dataDirOrUrl)) return Db::ConnectPostgres(dataDirOrUrl);
  return std::make_unique<SqliteDb>(ShardDatabasePath(dataDirOrUrl, shard), readOnly);
}

// Throws rather than assume a count, since a wrong one would lead to another player's file. The 1
// for a URL matches what Storage records for PostgreSQL.
size_t RecordedShardCount(const std::string& dataDir) {
  if (PgPool::IsUrl(dataDir)) return 1;
  SqliteDb db(AccountsDatabasePath(dataDir), true);
  auto n = ledger::ShardCount(db);
  if (!n) throw DbError(AccountsDatabasePath(dataDir) + " records no shard count");
  return *n;
}

std::vector<std::string> ShardDatabasePaths(const std::string& dataDir) {
  std::vector<std::string> out;
  for (size_t i = 0, n = RecordedShardCount(dataDir); i < n; ++i) out.push_back(ShardDatabasePath(dataDir, i));
  return out;
}

std::string PlayerDatabasePath(const std::string& dataDir, std::string_view playerId) {
  return ShardDatabasePath(dataDir, Storage::ShardOf(playerId, RecordedShardCount(dataDir)));
}

size_t Storage::ShardOf(std::string_view playerId, size_t shards) {
  // FNV-1a: stable across builds and platforms, which std::hash does not promise.
  uint64_t h = 14695981039346656037ull;
  // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
  // change the hash between platforms.
  for (char c : playerId) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  // Zero or one shard gives 0, which also avoids a division by zero. With 4 shards an empty id
  // keeps the starting value, whose remainder is 1.
  return shards <= 1 ? 0 : static_cast<size_t>(h % shards);
}

namespace {
// Writes the wanted count, then trusts what it reads back: if the ledger answers 4 when 8 was
// wanted, it logs a warning and returns 4.
size_t RecordShardCount(Store& accounts, size_t wanted) {
  auto err = accounts.Write([&](Db& db) -> WorkResult {
    ledger::RecordShardCount(db, wanted);
    return std::nullopt;
  });
  if (err) throw DbError("cannot record the shard count: " + err->message);
  size_t count = accounts.Read([](Db& db) { return ledger::ShardCount(db); }).value_or(wanted);
  if (count != wanted)
    Log(LogLevel::Warning, "this data folder was made with %zu shards; keeping %zu", count, count);
  return count;
}
}  // namespace

Storage::Storage(const std::string& dataDir, StorageOptions options) {
  if (!options.database.empty()) {
    if (!PgPool::IsUrl(options.database)) throw DbError("unknown database (want postgresql://…): " + options.database);
    auto pool = std::make_shared<PgPool>(options.database, options.databaseConnections);
    pool->CreateSchema(ledger::PostgresSchema());
    accounts_ = std::make_unique<PgStore>(pool);
    sessions_ = std::make_unique<PgStore>(pool);
    RecordShardCount(*accounts_, 1);
    shards_.push_back(std::make_unique<PgStore>(pool));
    return;
  }
  // Taken before any store opens a file. If a later step throws, the members built so far are
  // destroyed and the lock is released.
  lock_ = std::make_unique<DataFolderLock>(dataDir);
  accounts_ = std::make_unique<SqliteStore>(AccountsDatabasePath(dataDir), ledger::AccountsSchema(), options.store);
  StoreOptions sessionOptions = options.store;
  // Sessions give up surviving a power loss to save the flush on each commit; accounts and shards
  // keep the caller's setting.
  sessionOptions.flushEachCommit = false;
  sessions_ = std::make_unique<SqliteStore>(SessionsDatabasePath(dataDir), ledger::SessionsSchema(), sessionOptions);
  const size_t count = RecordShardCount(*accounts_, std::max<size_t>(1, options.shards));
  for (size_t i = 0; i < count; ++i)
    shards_.push_back(std::make_unique<SqliteStore>(ShardDatabasePath(dataDir, i), ledger::ShardSchema(), options.store));
}

Storage::~Storage() = default;

// Reports one fault at a time, accounts before sessions before shards, so a fault in a later store
// shows only once the earlier ones have cleared.
std::optional<Storage::Fault> Storage::FirstFault() {
  for (Store* s : {accounts_.get(), sessions_.get()})
    if (auto f = s->Fault()) return Fault{s->Path(), *f};
  for (const auto& s : shards_)
    if (auto f = s->Fault()) return Fault{s->Path(), *f};
  return std::nullopt;
}

std::vector<std::pair<std::string, StoreFigures>> Storage::Figures() {
  std::vector<std::pair<std::string, StoreFigures>> out;
  out.emplace_back("accounts", accounts_->Figures());
  out.emplace_back("sessions", sessions_->Figures());
  for (size_t i = 0; i < shards_.size(); ++i) out.emplace_back("shard" + std::to_string(i), shards_[i]->Figures());
  return out;
}

}  // namespace hilo::server

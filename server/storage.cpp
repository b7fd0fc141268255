#include "server/storage.h"

#include <algorithm>
#include <cstdint>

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

std::unique_ptr<Db> OpenAccountsDb(const std::string& dataDirOrUrl, bool readOnly) {
  if (PgPool::IsUrl(dataDirOrUrl)) return Db::ConnectPostgres(dataDirOrUrl);
  return std::make_unique<SqliteDb>(AccountsDatabasePath(dataDirOrUrl), readOnly);
}

std::unique_ptr<Db> OpenShardDb(const std::string& dataDirOrUrl, size_t shard, bool readOnly) {
  if (PgPool::IsUrl(dataDirOrUrl)) return Db::ConnectPostgres(dataDirOrUrl);
  return std::make_unique<SqliteDb>(ShardDatabasePath(dataDirOrUrl, shard), readOnly);
}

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
  for (char c : playerId) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return shards <= 1 ? 0 : static_cast<size_t>(h % shards);
}

namespace {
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
  accounts_ = std::make_unique<SqliteStore>(AccountsDatabasePath(dataDir), ledger::AccountsSchema(), options.store);
  StoreOptions sessionOptions = options.store;
  sessionOptions.flushEachCommit = false;
  sessions_ = std::make_unique<SqliteStore>(SessionsDatabasePath(dataDir), ledger::SessionsSchema(), sessionOptions);
  const size_t count = RecordShardCount(*accounts_, std::max<size_t>(1, options.shards));
  for (size_t i = 0; i < count; ++i)
    shards_.push_back(std::make_unique<SqliteStore>(ShardDatabasePath(dataDir, i), ledger::ShardSchema(), options.store));
}

Storage::~Storage() = default;

std::optional<std::string> Storage::Fault() const {
  for (const Store* s : {accounts_.get(), sessions_.get()})
    if (auto f = s->Fault()) return f;
  for (const auto& s : shards_)
    if (auto f = s->Fault()) return f;
  return std::nullopt;
}

}  // namespace hilo::server

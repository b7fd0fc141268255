#pragma once
// Replays a data folder's ledgers: every entry's balance-after must be the running sum of the
// deltas of its (player, code), the last one must be the stored balance, and every player's rows
// must sit in the shard the player's id hashes to.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "server/db.h"
#include "server/storage.h"
#include "server/pg_store.h"

namespace hilo::servertest {

inline void ExpectShardReplaysToBalances(server::Db& db, const std::string& dbPath, size_t shard, size_t shardCount) {
  std::map<std::pair<std::string, std::string>, int64_t> running;
  size_t entries = 0;
  {
    auto s = db.Prepare("SELECT player_id, code, delta, balance_after FROM ledger ORDER BY entry_id");
    while (s->Step()) {
      auto key = std::make_pair(s->Text(0), s->Text(1));
      ASSERT_EQ(server::Storage::ShardOf(key.first, shardCount), shard) << key.first << " in " << dbPath;
      int64_t& sum = running[key];
      sum += s->Int(2);
      ASSERT_EQ(sum, s->Int(3)) << key.first << " " << key.second << " at entry " << entries << " of " << dbPath;
      ++entries;
    }
  }
  auto s = db.Prepare("SELECT player_id, code, amount FROM balances");
  size_t rows = 0;
  while (s->Step()) {
    auto key = std::make_pair(s->Text(0), s->Text(1));
    ASSERT_TRUE(running.count(key)) << key.first << " " << key.second << " has no ledger entry";
    EXPECT_EQ(running[key], s->Int(2)) << key.first << " " << key.second;
    ++rows;
  }
  EXPECT_EQ(rows, running.size()) << dbPath;
}

// `storage`: a data folder, or a PostgreSQL database's URL (one shard).
inline void ExpectLedgerReplaysToBalances(const std::string& storage) {
  if (server::PgPool::IsUrl(storage)) {
    auto db = server::Db::ConnectPostgres(storage);
    ExpectShardReplaysToBalances(*db, storage, 0, 1);
    return;
  }
  auto paths = server::ShardDatabasePaths(storage);
  for (size_t i = 0; i < paths.size(); ++i) {
    server::SqliteDb db(paths[i], true);
    ExpectShardReplaysToBalances(db, paths[i], i, paths.size());
  }
}

inline std::string IntegrityCheck(const std::string& dbPath) {
  server::SqliteDb db(dbPath, true);
  auto s = db.Prepare("PRAGMA integrity_check");
  return s->Step() ? s->Text(0) : std::string("no answer");
}

// "ok" when every file of the data folder passes, else the first file's complaint.
inline std::string IntegrityCheckAll(const std::string& dataDir) {
  auto paths = server::ShardDatabasePaths(dataDir);
  paths.insert(paths.begin(), server::AccountsDatabasePath(dataDir));
  for (const auto& p : paths)
    if (auto r = IntegrityCheck(p); r != "ok") return p + ": " + r;
  return "ok";
}

}  // namespace hilo::servertest

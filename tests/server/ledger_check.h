#pragma once
// Replays a database's ledger: every entry's balance-after must be the running sum of the deltas
// of its (player, code), and the last one must be the stored balance.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "server/db.h"

namespace hilo::servertest {

inline void ExpectLedgerReplaysToBalances(const std::string& dbPath) {
  server::Db db(dbPath, true);
  std::map<std::pair<std::string, std::string>, int64_t> running;
  size_t entries = 0;
  {
    auto s = db.Prepare("SELECT player_id, code, delta, balance_after FROM ledger ORDER BY entry_id");
    while (s->Step()) {
      auto key = std::make_pair(s->Text(0), s->Text(1));
      int64_t& sum = running[key];
      sum += s->Int(2);
      ASSERT_EQ(sum, s->Int(3)) << key.first << " " << key.second << " at entry " << entries;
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
  EXPECT_EQ(rows, running.size());
}

inline std::string IntegrityCheck(const std::string& dbPath) {
  server::Db db(dbPath, true);
  auto s = db.Prepare("PRAGMA integrity_check");
  return s->Step() ? s->Text(0) : std::string("no answer");
}

}  // namespace hilo::servertest

#pragma once
// The small database of the journal's tests: a counter per key and a row per change, so that a
// change applied twice, or half of one, shows as counters that disagree with the rows.
#include <cstdint>
#include <string_view>

#include "server/db.h"

namespace hilo::server::journaltest {

inline constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS counters(k INTEGER PRIMARY KEY, v INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS changes(id INTEGER PRIMARY KEY, k INTEGER NOT NULL, note TEXT);";

inline void Change(Db& db, int64_t key, std::string_view note) {
  auto s = db.Prepare("INSERT INTO counters(k, v) VALUES(?1, 1) ON CONFLICT(k) DO UPDATE SET v = v + 1");
  s->Bind(1, key).Run();
  auto c = db.Prepare("INSERT INTO changes(k, note) VALUES(?1, ?2)");
  c->Bind(1, key).Bind(2, note).Run();
}

}  // namespace hilo::server::journaltest

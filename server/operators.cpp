/*
 * Stores, lists, finds and removes operator accounts in one `operators` table, on SQLite or
 * PostgreSQL. Add creates the table when it opens the database; the other calls ask HasTable first
 * and answer with an empty result when there is none. No connection or row is kept between calls,
 * so each one sees what the database holds at that time.
 */
#include "server/operators.h"

#include <stdexcept>

#include "server/db.h"
#include "server/storage.h"

namespace hilo::server {

namespace {

// BIGINT rather than INTEGER: the same 64 bits in both engines without a schema translation.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS operators(name TEXT PRIMARY KEY, role TEXT NOT NULL, "
    "password_hash TEXT NOT NULL, created_ms BIGINT NOT NULL)";

std::unique_ptr<Db> Open(const std::string& where, bool write) {
  auto db = OpenAccountsDb(where, false);
  if (write) db->Exec(kSchema);
  return db;
}

bool IsDatabaseUrl(const std::string& where) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

// PostgreSQL: the table is made on the first open (reading a missing one would fail its
// transaction); SQLite: a reader of a folder no operator was added to yet finds none.
bool HasTable(const std::string& where, Db& db) {
  if (IsDatabaseUrl(where)) {
    db.Exec(kSchema);
    return true;
  }
  auto s = db.Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'operators'");
  return s->Step();
}

}  // namespace

// Plain ASCII ranges keep the answer independent of the locale; a byte of a multi-byte UTF-8
// letter fits none of them, so such a name is refused.
bool Operators::ValidName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '@' || c == '-'))
      return false;
  return true;
}

void Operators::Add(const std::string& name, const std::string& role, const std::string& passwordHash, int64_t nowMs) {
  if (!ValidName(name)) throw std::runtime_error("an operator name is 1-64 letters, digits, '.', '_', '@' or '-'");
  if (!ValidRole(role)) throw std::runtime_error("an operator's role is reviewer or viewer, not " + role);
  auto db = Open(where_, true);
  // An insert ignored because the name is taken raises no error and leaves the old row alone.
  // Reading the hash back tells the cases apart: another hash there means the name belonged to
  // someone already.
  auto s = db->Prepare(
      "INSERT OR IGNORE INTO operators(name, role, password_hash, created_ms) VALUES(?1, ?2, ?3, ?4)");
  s->Bind(1, name).Bind(2, role).Bind(3, passwordHash).Bind(4, nowMs).Run();
  auto check = db->Prepare("SELECT password_hash FROM operators WHERE name = ?1");
  check->Bind(1, name);
  if (!check->Step() || check->Text(0) != passwordHash) throw std::runtime_error("there is an operator " + name + " already");
}

std::vector<OperatorRow> Operators::List() {
  auto db = Open(where_, false);
  std::vector<OperatorRow> out;
  if (!HasTable(where_, *db)) return out;
  auto s = db->Prepare("SELECT name, role, password_hash, created_ms FROM operators ORDER BY name");
  while (s->Step()) out.push_back({s->Text(0), s->Text(1), s->Text(2), s->Int(3)});
  return out;
}

bool Operators::Remove(const std::string& name) {
  auto db = Open(where_, false);
  // Find, on a second connection of its own, supplies the answer, since the DELETE below reports
  // nothing here about whether a row matched.
  if (!HasTable(where_, *db) || !Find(name)) return false;
  auto s = db->Prepare("DELETE FROM operators WHERE name = ?1");
  s->Bind(1, name).Run();
  return true;
}

std::optional<OperatorRow> Operators::Find(const std::string& name) {
  auto db = Open(where_, false);
  if (!HasTable(where_, *db)) return std::nullopt;
  auto s = db->Prepare("SELECT name, role, password_hash, created_ms FROM operators WHERE name = ?1");
  s->Bind(1, name);
  if (!s->Step()) return std::nullopt;
  return OperatorRow{s->Text(0), s->Text(1), s->Text(2), s->Int(3)};
}

}  // namespace hilo::server

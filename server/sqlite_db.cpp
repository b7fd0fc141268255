/*
 * Wraps one SQLite connection and its prepared statements, turning failed calls into DbError with
 * SQLite's extended code. Prepare hands out cached statements to bind, step and read; the
 * connection owns them and finalizes them when it closes.
 */
#include "server/sqlite_db.h"

#include <mutex>

namespace hilo::server {

namespace {
[[noreturn]] void Fail(sqlite3* db, const char* what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no connection"),
                db ? sqlite3_extended_errcode(db) : SQLITE_MISUSE);
}
}  // namespace

SqliteStmt& SqliteStmt::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

SqliteStmt& SqliteStmt::Bind(int index, std::string_view value) {
  // SQLITE_STATIC makes no copy: the caller's bytes must stay unchanged until the statement has
  // run or is bound anew.
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC) != SQLITE_OK)
    Fail(db_, "bind");
  return *this;
}

SqliteStmt& SqliteStmt::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

bool SqliteStmt::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, "step");
}

std::string SqliteStmt::Text(int col) const {
  auto* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  // The size is asked after the text, since fetching the text may convert the value; it also keeps
  // embedded zeros.
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

SqliteDb::SqliteDb(const std::string& path, bool readOnly) {
  // SQLite's memory statistics take one process-wide mutex on every allocation, which the shards'
  // writers and the readers then queue on. Only possible before SQLite starts; when another part
  // of the process started it first, the statistics stay on.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Without SQLite's own mutex, only one thread at a time may use the connection and its
  // statements.
  flags |= SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle: read its message and code before closing it here, as
    // the destructor does not run after this throw.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    const int code = db_ ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM;
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("open " + path + ": " + msg, code);
  }
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDb::~SqliteDb() {
  // sqlite3_close refuses while statements remain, so they go first.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt.Raw());
  sqlite3_close(db_);
}

void SqliteDb::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw DbError(std::string("exec: ") + msg, sqlite3_extended_errcode(db_));
  }
}

StmtRef SqliteDb::Prepare(const char* sql) {
  // The key is the pointer, not the text: pass a literal, or storage that keeps its address and
  // content while the connection lives.
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      Fail(db_, "prepare");
    it = cache_.emplace(sql, SqliteStmt(db_, stmt)).first;
  }
  return StmtRef(it->second);
}

}  // namespace hilo::server

#include "server/db.h"

#include "server/pg_db.h"

#include <mutex>

namespace hilo::server {

namespace {
[[noreturn]] void Fail(sqlite3* db, const char* what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}
}  // namespace

Stmt& Stmt::Bind(int index, int64_t value) {
  if (pg_) {
    pg_->Bind(index, value);
    return *this;
  }
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

Stmt& Stmt::Bind(int index, std::string_view value) {
  if (pg_) {
    pg_->Bind(index, value);
    return *this;
  }
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC) != SQLITE_OK)
    Fail(db_, "bind");
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  if (pg_) {
    pg_->BindNull(index);
    return *this;
  }
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

bool Stmt::Step() {
  if (pg_) return pg_->Step();
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(db_, "step");
}

void Stmt::Run() {
  while (Step()) {
  }
}

int64_t Stmt::Int(int col) const { return pg_ ? pg_->Int(col) : sqlite3_column_int64(stmt_, col); }

bool Stmt::IsNull(int col) const { return pg_ ? pg_->IsNull(col) : sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Stmt::Text(int col) const {
  if (pg_) return pg_->Text(col);
  auto* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

void Stmt::Reset() {
  if (pg_) return pg_->Reset();
  sqlite3_reset(stmt_);  // every use binds all its parameters again
}

Db::Db(const std::string& path, bool readOnly) {
  // SQLite's memory statistics take one process-wide mutex on every allocation, which the shards'
  // writers and the readers then queue on. Only possible before SQLite starts; when another part
  // of the process started it first, the statistics stay on.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  flags |= SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("open " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_extended_result_codes(db_, 1);
}

std::unique_ptr<Db> Db::ConnectPostgres(const std::string& url) {
  std::unique_ptr<Db> db(new Db());
  db->pg_ = std::make_unique<PgConnection>(url);
  return db;
}

Db::~Db() {
  // PostgreSQL statements belong to their connection.
  if (db_)
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt.Raw());
  sqlite3_close(db_);
}

void Db::Exec(const char* sql) {
  if (pg_) return pg_->Exec(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw DbError(std::string("exec: ") + msg);
  }
}

StmtRef Db::Prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end() && pg_) it = cache_.emplace(sql, Stmt(pg_->Prepare(sql))).first;
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      Fail(db_, "prepare");
    it = cache_.emplace(sql, Stmt(db_, stmt)).first;
  }
  return StmtRef(it->second);
}

}  // namespace hilo::server

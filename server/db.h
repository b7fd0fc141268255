#pragma once
// A thin database wrapper: one connection, statements prepared once and reused, errors as
// exceptions. Every value is bound as a parameter; no SQL is ever built from input. A connection
// is SQLite's (the embedded engine) or PostgreSQL's (server/pg_db.h); the statements are written
// in SQLite's dialect and carried over for PostgreSQL.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hilo::server {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PgConnection;
class PgStatement;

class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  explicit Stmt(PgStatement* pg) : pg_(pg) {}
  Stmt& Bind(int index, int64_t value);
  // The text must stay alive until the statement is reset (StmtRef does that at scope end).
  Stmt& Bind(int index, std::string_view value);
  Stmt& BindNull(int index);
  // True while a row is available.
  bool Step();
  void Run();  // steps to completion
  int64_t Int(int col) const;
  std::string Text(int col) const;
  bool IsNull(int col) const;
  void Reset();
  sqlite3_stmt* Raw() const { return stmt_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  PgStatement* pg_ = nullptr;
};

// A statement borrowed from the cache; reset when it goes out of scope.
class StmtRef {
 public:
  explicit StmtRef(Stmt& s) : s_(&s) {}
  ~StmtRef() { s_->Reset(); }
  StmtRef(const StmtRef&) = delete;
  StmtRef& operator=(const StmtRef&) = delete;
  Stmt* operator->() { return s_; }
  Stmt& operator*() { return *s_; }

 private:
  Stmt* s_;
};

class Db {
 public:
  Db(const std::string& path, bool readOnly);
  // A PostgreSQL connection (postgresql://… or a libpq key=value string).
  static std::unique_ptr<Db> ConnectPostgres(const std::string& url);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const char* sql);
  // `sql` must be a string literal (the cache is keyed by its address).
  StmtRef Prepare(const char* sql);
  sqlite3* Handle() { return db_; }  // null for PostgreSQL
  PgConnection* Postgres() { return pg_.get(); }  // null for SQLite

 private:
  Db() = default;
  sqlite3* db_ = nullptr;
  std::unique_ptr<PgConnection> pg_;
  std::unordered_map<const char*, Stmt> cache_;  // node-based: references stay valid
};

}  // namespace hilo::server

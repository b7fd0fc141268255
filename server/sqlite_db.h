#pragma once
// SQLite's side of Db (server/db.h): one connection to one file.
#include <sqlite3.h>

#include <string>
#include <unordered_map>

#include "server/db.h"

namespace hilo::server {

class SqliteStmt final : public Stmt {
 public:
  SqliteStmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqliteStmt& Bind(int index, int64_t value) override;
  SqliteStmt& Bind(int index, std::string_view value) override;
  SqliteStmt& BindNull(int index) override;
  bool Step() override;
  int64_t Int(int col) const override { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const override;
  bool IsNull(int col) const override { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  void Reset() override { sqlite3_reset(stmt_); }  // every use binds all its parameters again
  sqlite3_stmt* Raw() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class SqliteDb final : public Db {
 public:
  SqliteDb(const std::string& path, bool readOnly);
  ~SqliteDb() override;
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  void Exec(const char* sql) override;
  StmtRef Prepare(const char* sql) override;
  void LockPlayer(std::string_view) override {}  // the file's one writer serialises its changes
  sqlite3* Handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, SqliteStmt> cache_;  // node-based: references stay valid
};

}  // namespace hilo::server

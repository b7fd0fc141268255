#pragma once
// A thin database connection: statements prepared once and reused, errors as exceptions. Every
// value is bound as a parameter; no SQL is ever built from input. The engines implement it each
// in their own class (server/sqlite_db.h, server/pg_db.h); the statements are written in SQLite's
// dialect and carried over for PostgreSQL, so the code above runs on either.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hilo::server {

struct DbError : std::runtime_error {
  explicit DbError(const std::string& what, int engineCode = 0) : std::runtime_error(what), code(engineCode) {}
  int code;  // the engine's own error code (SQLite's extended result code), 0 when none
};

// The database cannot be reached or cannot take work now (not the work's own fault): the caller
// is answered ServiceUnavailable and may come back.
struct DbUnavailable : DbError {
  using DbError::DbError;
};

class Stmt {
 public:
  virtual ~Stmt() = default;
  virtual Stmt& Bind(int index, int64_t value) = 0;
  // The text must stay alive until the statement is reset (StmtRef does that at scope end).
  virtual Stmt& Bind(int index, std::string_view value) = 0;
  virtual Stmt& BindNull(int index) = 0;
  // True while a row is available.
  virtual bool Step() = 0;
  void Run() {  // steps to completion
    while (Step()) {
    }
  }
  virtual int64_t Int(int col) const = 0;
  virtual std::string Text(int col) const = 0;
  virtual bool IsNull(int col) const = 0;
  virtual void Reset() = 0;
};

// A statement borrowed from the connection's cache; reset when it goes out of scope.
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
  virtual ~Db() = default;
  virtual void Exec(const char* sql) = 0;
  // `sql` must be a string literal (the caches are keyed by its address).
  virtual StmtRef Prepare(const char* sql) = 0;
  // Inside a transaction: waits for the player's other changes, on every server sharing the
  // database, and holds them off until this transaction ends. Nothing where one writer per file
  // serialises them already.
  virtual void LockPlayer(std::string_view playerId) = 0;

  // A PostgreSQL connection (postgresql://… or a libpq key=value string).
  static std::unique_ptr<Db> ConnectPostgres(const std::string& url);
};

inline void LockPlayer(Db& db, std::string_view playerId) { db.LockPlayer(playerId); }

}  // namespace hilo::server

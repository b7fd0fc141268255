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
#include <vector>

namespace hilo::server {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PgConnection;
class PgStatement;
class Db;

// The statements that changed a file, with their parameters, in the order they ran: replayed in
// that order on the state they first ran on, they make the same changes again (every value the
// server writes is a parameter). One record's worth: a statement's text is written at its first
// use in the record and referred to by number after that.
class StatementLog {
 public:
  struct Mark {
    size_t bytes, texts;
  };
  Mark Position() const { return {bytes_.size(), texts_.size()}; }
  // Drops everything recorded after `m` (the work it came from was rolled back).
  void Truncate(Mark m) {
    bytes_.resize(m.bytes);
    texts_.resize(m.texts);
  }
  void Clear() { Truncate({0, 0}); }
  bool Empty() const { return bytes_.empty(); }
  const std::string& Bytes() const { return bytes_; }

  // Opens one statement's entry; its parameters follow with Int/Text/Null.
  void Begin(const char* sql, int parameters);
  // A statement run whole, without parameters (Db::Exec).
  void Script(const char* sql);
  void Int(int64_t v);
  void Text(std::string_view v);
  void Null();

  // Runs the statements of one record (Bytes() of a log) on `db`; throws DbError when one fails
  // or the bytes are damaged.
  static void Replay(Db& db, std::string_view bytes);

 private:
  std::string bytes_;
  std::vector<const char*> texts_;  // statement texts written so far, by number
};

class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* stmt, Db* owner = nullptr);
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
  struct Param {
    enum Kind : uint8_t { kNull, kInt, kText } kind = kNull;
    int64_t i = 0;
    std::string_view text;
  };
  Param& ParamAt(int index);
  void Record();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  PgStatement* pg_ = nullptr;
  Db* owner_ = nullptr;      // set for a statement that writes: its runs may be recorded
  bool stepped_ = false;     // since the last reset
  std::vector<Param> params_;  // as bound since the last reset (writing statements only)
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
  // While set, every statement that writes is added to `log` at its first step (Exec's too).
  void Record(StatementLog* log) { log_ = log; }
  StatementLog* Recording() const { return log_; }
  // `sql` must be a string literal (the cache is keyed by its address).
  StmtRef Prepare(const char* sql);
  sqlite3* Handle() { return db_; }  // null for PostgreSQL
  // A statement prepared from text that is not a literal (a replayed one), cached by its text.
  sqlite3_stmt* PrepareText(std::string_view sql);
  PgConnection* Postgres() { return pg_.get(); }  // null for SQLite

 private:
  Db() = default;
  sqlite3* db_ = nullptr;
  std::unique_ptr<PgConnection> pg_;
  StatementLog* log_ = nullptr;
  std::unordered_map<const char*, Stmt> cache_;  // node-based: references stay valid
  std::unordered_map<std::string, sqlite3_stmt*> textCache_;
};

}  // namespace hilo::server

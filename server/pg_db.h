#pragma once
// PostgreSQL's side of Db (server/db.h): one libpq connection, statements prepared once per
// connection and run with text parameters. The statements are written once, in SQLite's dialect;
// TranslateForPostgres carries the few differences over, so both engines run the same code.
#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/db.h"

namespace hilo::server {

// A failure that a fresh attempt of the whole transaction may not meet: a serialization failure,
// a deadlock, or a unique key another transaction inserted first (the retry then sees its row).
struct DbConflict : DbError {
  using DbError::DbError;
};

class PgStatement final : public Stmt {
 public:
  PgStatement(PGconn* conn, std::string name, int params)
      : conn_(conn), name_(std::move(name)), params_(static_cast<size_t>(params)) {}
  ~PgStatement() override { Reset(); }
  PgStatement& Bind(int index, int64_t value) override;
  PgStatement& Bind(int index, std::string_view value) override;
  PgStatement& BindNull(int index) override;
  bool Step() override;
  int64_t Int(int col) const override;
  std::string Text(int col) const override;
  bool IsNull(int col) const override;
  void Reset() override;
  const std::string& Name() const { return name_; }

 private:
  PGconn* conn_;
  std::string name_;
  std::vector<std::optional<std::string>> params_;
  PGresult* result_ = nullptr;
  int row_ = -1;
};

class PgConnection final : public Db {
 public:
  explicit PgConnection(const std::string& url);  // throws DbError
  ~PgConnection() override;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  void Exec(const char* sql) override;
  StmtRef Prepare(const char* sql) override;
  // A transaction-scoped advisory lock on the player.
  void LockPlayer(std::string_view playerId) override;
  // BEGIN (read committed) and, for a player, that lock, in one round trip (pipelined).
  void BeginLocked(std::string_view playerId);
  // Statements in PostgreSQL's own dialect, one by one (Citus refuses several DDL statements in
  // one query string): split at top-level semicolons, past quotes, $$ bodies and -- comments.
  void ExecEach(std::string_view statements);
  // True when the connection was lost: the pool then drops it.
  bool Broken() const { return PQstatus(conn_) != CONNECTION_OK; }
  bool InTransaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

 private:
  PGconn* conn_ = nullptr;
  std::unordered_map<const char*, std::unique_ptr<PgStatement>> statements_;
};

// Throws DbConflict or DbError for a failed result (and clears it); returns it otherwise.
PGresult* CheckResult(PGconn* conn, PGresult* result, const char* what);

// A statement in SQLite's dialect as PostgreSQL reads it: ?N and ? become $N, INSERT OR IGNORE
// becomes ON CONFLICT DO NOTHING, rowid becomes the row_id column (an identity: PostgreSQL's
// tables that are ordered by insertion carry one), LIMIT -1 becomes LIMIT ALL, BEGIN IMMEDIATE
// a read-committed transaction and PRAGMAs nothing. `params` receives the parameter count.
std::string TranslateForPostgres(std::string_view sql, int* params = nullptr);
// Table definitions likewise: INTEGER is 64-bit, INTEGER PRIMARY KEY an identity column,
// WITHOUT ROWID dropped.
std::string TranslateSchemaForPostgres(std::string_view schema);

}  // namespace hilo::server

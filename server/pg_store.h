#pragma once
// The PostgreSQL engine of the Store contract (server/store.h): a pool of connections to one database that holds every table
// the SQLite engine spreads over its files. A change runs in its own transaction on a pooled
// connection; PostgreSQL flushes concurrent commits together, so there is no batch of our own.
// Several server instances may share the database. A player's changes take a transaction-scoped
// advisory lock on the player first, so they run one after another across every instance, each
// seeing the last one's result (read committed): the check-then-write steps of an operation stay
// exact without the retry storms that repeatable read gives a busy player. A transaction that
// still meets another's change (a key inserted first, a deadlock) is rolled back and run again,
// which the Store contract allows (a unit of work may run more than once). A COMMIT whose outcome
// is unknown (the connection dropped) is never run again: the caller gets a storage failure and
// its idempotency key makes the client's retry safe.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/db.h"
#include "server/errors.h"
#include "server/store.h"

namespace hilo::server {

class PgPool {
 public:
  using Thunk = std::optional<ApiError> (*)(void* context, Db& db);

  // Connects once at start, so a wrong URL fails the server's start with the reason.
  PgPool(std::string url, size_t maxConnections);
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  // Creates the tables of a schema in PostgreSQL's dialect (ledger::PostgresSchema) when missing,
  // statement by statement; several instances starting at once take turns.
  void CreateSchema(const char* schema);

  // `lockKey`: the player whose rows the change touches ("" = none); BEGIN and its lock go in one
  // round trip. Without `transaction` the work is one statement that commits by itself.
  std::optional<ApiError> Write(Thunk thunk, void* context, std::string_view lockKey, bool transaction = true);

  // Blocks while every connection is in use; throws DbUnavailable after a while, or when no
  // connection can be made.
  std::unique_ptr<Db> Acquire();
  // A connection that broke or was left inside a transaction is closed, not reused.
  void Release(std::unique_ptr<Db> db);

  // postgresql:// or postgres://
  static bool IsUrl(const std::string& text);

  // Why the database cannot be used now (the last connection failure) until a change commits or
  // a fresh connection answers (tried at most once a second); nothing while it works.
  std::optional<std::string> Fault();

 private:
  void SetFault(const std::string& cause);
  void ClearFault();
  mutable std::mutex faultMutex_;
  std::optional<std::string> fault_;
  std::atomic<bool> faulted_{false};
  std::chrono::steady_clock::time_point lastTry_;  // with faultMutex_

  std::string url_;
  size_t max_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Db>> idle_;
  size_t open_ = 0;
};

// One kind of tables (accounts, sessions or players) in the pool's database: PostgreSQL commits
// each change durably itself, so a change is answered as soon as its transaction commits, and a
// read at once.
class PgStore final : public Store {
 public:
  // The pool's database has its tables already (PgPool::CreateSchema).
  explicit PgStore(std::shared_ptr<PgPool> pool);

  WorkResult WriteThunk(Thunk thunk, void* context) override;
  // Without BEGIN and COMMIT around it: one round trip for a unit that is one statement.
  WorkResult WriteOneStatementThunk(Thunk thunk, void* context) override;
  // Runs the unit and answers it on the calling thread before returning.
  void WriteThen(std::unique_ptr<Unit> unit) override;
  bool WritesInBackground() const override { return false; }
  const std::string& Path() const override { return path_; }
  std::optional<std::string> Fault() override { return pool_->Fault(); }
  void LockNextWriteFor(std::string_view playerId) override;

 protected:
  std::unique_ptr<Db> AcquireReader() override { return pool_->Acquire(); }
  void ReleaseReader(std::unique_ptr<Db> db) override { pool_->Release(std::move(db)); }
  uint64_t Seen() const override { return 0; }
  void WaitDurable(uint64_t) override {}
  void AfterDurable(uint64_t, std::function<void(const WorkResult&)> fn) override { fn(WorkResult{}); }

 private:
  std::shared_ptr<PgPool> pool_;
  std::string path_ = "postgresql";
};

}  // namespace hilo::server

#pragma once
// The PostgreSQL storage engine: a pool of connections to one database that holds every table
// the SQLite engine spreads over its files. A change runs in its own repeatable-read transaction
// on a pooled connection; PostgreSQL flushes concurrent commits together, so there is no batch of
// our own. Several server instances may share the database: a transaction that meets another's
// change (serialization failure, deadlock, a key inserted first) is rolled back and run again,
// which the Store contract allows (a unit of work may run more than once). A COMMIT whose outcome
// is unknown (the connection dropped) is never run again: the caller gets a storage failure and
// its idempotency key makes the client's retry safe.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/db.h"
#include "server/errors.h"

namespace hilo::server {

class PgPool {
 public:
  using Thunk = std::optional<ApiError> (*)(void* context, Db& db);

  // Connects once at start, so a wrong URL fails the server's start with the reason.
  PgPool(std::string url, size_t maxConnections);
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;

  // Creates the tables of a schema written for SQLite when missing; several instances starting
  // at once take turns.
  void CreateSchema(const char* schema);

  std::optional<ApiError> Write(Thunk thunk, void* context);

  // Blocks while every connection is in use (throws DbError after a while).
  std::unique_ptr<Db> Acquire();
  // A connection that broke or was left inside a transaction is closed, not reused.
  void Release(std::unique_ptr<Db> db);

  // postgresql:// or postgres://
  static bool IsUrl(const std::string& text);

 private:
  std::string url_;
  size_t max_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Db>> idle_;
  size_t open_ = 0;
};

}  // namespace hilo::server

#include "server/pg_store.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "server/log.h"
#include "server/pg_db.h"

namespace hilo::server {

namespace {
constexpr int kMaxAttempts = 20;

PgConnection& Pg(Db& db) { return static_cast<PgConnection&>(db); }  // the pool makes only these

void RollBack(Db& db) {
  try {
    if (Pg(db).InTransaction()) db.Exec("ROLLBACK");
  } catch (const std::exception&) {
    // the pool drops a connection left in a transaction
  }
}
}  // namespace

bool PgPool::IsUrl(const std::string& text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

PgPool::PgPool(std::string url, size_t maxConnections) : url_(std::move(url)), max_(std::max<size_t>(1, maxConnections)) {
  Release(Db::ConnectPostgres(url_));
  open_ = 1;
}

void PgPool::CreateSchema(const char* schema) {
  auto db = Acquire();
  try {
    db->Exec("BEGIN");
    db->Exec("SELECT pg_advisory_xact_lock(7402519)");
    Pg(*db).ExecEach(schema);
    db->Exec("COMMIT");
  } catch (...) {
    RollBack(*db);
    Release(std::move(db));
    throw;
  }
  Release(std::move(db));
}

std::unique_ptr<Db> PgPool::Acquire() {
  {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_for(lock, std::chrono::seconds(10), [&] { return !idle_.empty() || open_ < max_; }))
      throw DbUnavailable("no free PostgreSQL connection");
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return db;
    }
    ++open_;
  }
  try {
    return Db::ConnectPostgres(url_);
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(mutex_);
      --open_;
      freed_.notify_one();
    }
    SetFault(e.what());
    throw DbUnavailable(e.what());
  }
}

std::optional<std::string> PgPool::Fault() {
  if (!faulted_.load(std::memory_order_acquire)) return std::nullopt;
  {
    std::lock_guard lock(faultMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastTry_ < std::chrono::seconds(1)) return fault_;
    lastTry_ = now;
  }
  // Nobody may write while the server says the database is gone: it finds out for itself.
  try {
    auto db = Db::ConnectPostgres(url_);
    db->Exec("SELECT 1");
    ClearFault();
  } catch (const std::exception& e) {
    SetFault(e.what());
  }
  std::lock_guard lock(faultMutex_);
  return fault_;
}

void PgPool::SetFault(const std::string& cause) {
  std::lock_guard lock(faultMutex_);
  if (!fault_) Log(LogLevel::Error, "PostgreSQL cannot be used: %s", cause.c_str());
  fault_ = cause;
  faulted_.store(true, std::memory_order_release);
}

void PgPool::ClearFault() {
  if (!faulted_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(faultMutex_);
  if (fault_) Log(LogLevel::Info, "PostgreSQL takes changes again");
  fault_.reset();
  faulted_.store(false, std::memory_order_release);
}

void PgPool::Release(std::unique_ptr<Db> db) {
  bool reusable = db && !Pg(*db).Broken() && !Pg(*db).InTransaction();
  std::lock_guard lock(mutex_);
  if (reusable) idle_.push_back(std::move(db));
  else {
    db.reset();
    --open_;
  }
  freed_.notify_one();
}

std::optional<ApiError> PgPool::Write(Thunk thunk, void* context, std::string_view lockKey, bool transaction) {
  thread_local std::minstd_rand jitter(std::random_device{}());
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<Db> db;
    bool committing = false;
    try {
      db = Acquire();
      if (!transaction) {
        // One statement that commits itself: once it is sent its outcome is unknown until answered.
        committing = true;
        std::optional<ApiError> result = thunk(context, *db);
        Release(std::move(db));
        ClearFault();
        return result;
      }
      Pg(*db).BeginLocked(lockKey);
      std::optional<ApiError> result = thunk(context, *db);
      // A refusal wrote nothing but what it means to keep (a refused payout post is recorded).
      committing = true;
      db->Exec("COMMIT");
      Release(std::move(db));
      ClearFault();
      return result;
    } catch (const DbConflict& e) {
      // Rolled back by the server whether it came from a statement or from COMMIT.
      if (db) {
        RollBack(*db);
        Release(std::move(db));
      }
      if (attempt >= kMaxAttempts) {
        Log(LogLevel::Error, "write gave up after %d conflicts: %s", attempt, e.what());
        return ApiError{ErrorCode::InternalServerError, "storage failure"};
      }
      std::this_thread::sleep_for(std::chrono::microseconds(jitter() % (100u * static_cast<unsigned>(std::min(attempt, 20)))));
    } catch (const std::exception& e) {
      const bool broken = db && Pg(*db).Broken();
      const bool unreachable = dynamic_cast<const DbUnavailable*>(&e) != nullptr;
      if (db) {
        RollBack(*db);
        Release(std::move(db));
      }
      // Before COMMIT nothing was applied, so a lost connection may be retried on a fresh one;
      // after it the outcome is unknown and only the caller's idempotency key can tell.
      if (broken && !committing && attempt < 3) continue;
      if (broken || unreachable) {
        // The database is gone (or out of connections), not this change: come back later.
        if (broken) SetFault(e.what());
        return ApiError{ErrorCode::ServiceUnavailable, "storage unavailable; try again shortly"};
      }
      Log(LogLevel::Error, "write failed: %s", e.what());
      return ApiError{ErrorCode::InternalServerError, "storage failure"};
    }
  }
}

namespace {
thread_local std::string nextWriteLock;
}

PgStore::PgStore(std::shared_ptr<PgPool> pool) : pool_(std::move(pool)) {}

void PgStore::LockNextWriteFor(std::string_view playerId) { nextWriteLock.assign(playerId); }

WorkResult PgStore::WriteThunk(Thunk thunk, void* context) {
  std::string lockKey = std::move(nextWriteLock);
  nextWriteLock.clear();
  return pool_->Write(thunk, context, lockKey);
}

WorkResult PgStore::WriteOneStatementThunk(Thunk thunk, void* context) {
  nextWriteLock.clear();  // the statement takes what locks it needs itself
  return pool_->Write(thunk, context, "", false);
}

void PgStore::WriteThen(std::unique_ptr<Unit> unit) {
  Thunk run = [](void* ctx, Db& db) -> WorkResult { return static_cast<Unit*>(ctx)->Run(db); };
  WorkResult result;
  try {
    result = WriteThunk(run, unit.get());
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "write failed: %s", e.what());
    result = ApiError{ErrorCode::InternalServerError, "storage failure"};
  }
  try {
    unit->Done(std::move(result));
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "a finished write's answer failed: %s", e.what());
  }
}

}  // namespace hilo::server

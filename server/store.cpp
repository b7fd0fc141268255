#include "server/store.h"

#include <cstdio>

namespace hilo::server {

void PrepareSchema(Db& db) {
  // Small pages keep the WAL frames per commit small; group commit is bound by WAL bytes.
  db.Exec("PRAGMA page_size=1024");
  db.Exec("PRAGMA journal_mode=WAL");
  db.Exec("PRAGMA synchronous=FULL");
  db.Exec("PRAGMA wal_autocheckpoint=10000");
  db.Exec(R"SQL(
    CREATE TABLE IF NOT EXISTS players(
      player_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, created_ms INTEGER NOT NULL
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS devices(
      device_id TEXT PRIMARY KEY, player_id TEXT NOT NULL
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS emails(
      email TEXT PRIMARY KEY, player_id TEXT NOT NULL, password_hash TEXT NOT NULL
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS balances(
      player_id TEXT NOT NULL, code TEXT NOT NULL, amount INTEGER NOT NULL,
      PRIMARY KEY(player_id, code)
    ) WITHOUT ROWID;
    CREATE TABLE IF NOT EXISTS ledger(
      entry_id INTEGER PRIMARY KEY, player_id TEXT NOT NULL, code TEXT NOT NULL,
      delta INTEGER NOT NULL, balance_after INTEGER NOT NULL, operation TEXT NOT NULL,
      time_ms INTEGER NOT NULL
    );
    CREATE TABLE IF NOT EXISTS purchases(
      purchase_id INTEGER PRIMARY KEY, player_id TEXT NOT NULL, item_id TEXT NOT NULL,
      price INTEGER NOT NULL, price_list TEXT NOT NULL, currency_code TEXT NOT NULL,
      time_ms INTEGER NOT NULL
    );
    CREATE TABLE IF NOT EXISTS payouts(
      payout_id INTEGER PRIMARY KEY, method TEXT NOT NULL, full_name TEXT NOT NULL,
      account TEXT NOT NULL, amount TEXT NOT NULL, player_id TEXT NOT NULL,
      country TEXT NOT NULL, payout_date TEXT NOT NULL, game_name TEXT NOT NULL,
      fields TEXT NOT NULL, remote_addr TEXT NOT NULL, time_ms INTEGER NOT NULL
    );
  )SQL");
}

Store::Store(const std::string& path, StoreOptions options) : path_(path), options_(options) {
  if (options_.maxBatch == 0) options_.maxBatch = 1;
  writer_ = std::make_unique<Db>(path, false);
  PrepareSchema(*writer_);
  writerThread_ = std::thread([this] { WriterLoop(); });
}

Store::~Store() {
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  if (writerThread_.joinable()) writerThread_.join();
}

WorkResult Store::Write(Work work) {
  std::future<WorkResult> result;
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_) return ApiError{ErrorCode::ServiceUnavailable, "server is stopping"};
    queue_.push_back(Pending{std::move(work), {}});
    result = queue_.back().done.get_future();
  }
  queueCv_.notify_one();
  return result.get();
}

void Store::WriterLoop() {
  std::vector<Pending> batch;
  for (;;) {
    {
      std::unique_lock lock(queueMutex_);
      queueCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      while (!queue_.empty() && batch.size() < options_.maxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    RunBatch(batch);
    batch.clear();
  }
}

void Store::RunBatch(std::vector<Pending>& batch) {
  std::vector<WorkResult> results(batch.size());
  bool ok = true;
  try {
    writer_->Exec("BEGIN IMMEDIATE");
    for (size_t i = 0; i < batch.size(); ++i) results[i] = batch[i].work(*writer_);
    writer_->Exec("COMMIT");
  } catch (const std::exception& e) {
    ok = false;
    std::fprintf(stderr, "hilo-server: group commit of %zu failed (%s); retrying one by one\n", batch.size(), e.what());
    if (!sqlite3_get_autocommit(writer_->Handle())) {
      try {
        writer_->Exec("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
  }
  if (!ok) {
    // Each unit alone, so one bad unit cannot take the others down with it.
    for (size_t i = 0; i < batch.size(); ++i) {
      try {
        writer_->Exec("BEGIN IMMEDIATE");
        results[i] = batch[i].work(*writer_);
        writer_->Exec("COMMIT");
      } catch (const std::exception& e) {
        std::fprintf(stderr, "hilo-server: write failed: %s\n", e.what());
        if (!sqlite3_get_autocommit(writer_->Handle())) {
          try {
            writer_->Exec("ROLLBACK");
          } catch (const std::exception&) {
          }
        }
        results[i] = ApiError{ErrorCode::InternalServerError, "storage failure"};
      }
    }
  }
  for (size_t i = 0; i < batch.size(); ++i) batch[i].done.set_value(std::move(results[i]));
}

Store::Lease::~Lease() {
  if (!db) return;
  std::lock_guard lock(store->readerMutex_);
  if (store->idleReaders_.size() < store->options_.readers) store->idleReaders_.push_back(std::move(db));
}

Store::Lease Store::AcquireReader() {
  {
    std::lock_guard lock(readerMutex_);
    if (!idleReaders_.empty()) {
      auto db = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return Lease(this, std::move(db));
    }
  }
  auto db = std::make_unique<Db>(path_, true);
  return Lease(this, std::move(db));
}

}  // namespace hilo::server

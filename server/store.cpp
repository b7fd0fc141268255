#include "server/store.h"

#include "server/ledger.h"
#include "server/log.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <malloc.h>
#include <mutex>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hilo::server {

void PrepareSchema(Db& db, const char* schema, bool flushEachCommit) {
  // Small pages keep the WAL frames per commit small; group commit is bound by WAL bytes.
  db.Exec("PRAGMA page_size=1024");
  db.Exec("PRAGMA journal_mode=WAL");
  db.Exec(flushEachCommit ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  db.Exec("PRAGMA wal_autocheckpoint=0");  // the checkpoint thread does it
  db.Exec(schema);
}

std::string AccountsDatabasePath(const std::string& dataDir) { return dataDir + "/accounts.db"; }

std::string SessionsDatabasePath(const std::string& dataDir) { return dataDir + "/sessions.db"; }

std::string ShardDatabasePath(const std::string& dataDir, size_t shard) {
  return dataDir + "/players-" + std::to_string(shard) + ".db";
}

std::unique_ptr<Db> OpenAccountsDb(const std::string& dataDirOrUrl, bool readOnly) {
  if (PgPool::IsUrl(dataDirOrUrl)) return Db::ConnectPostgres(dataDirOrUrl);
  return std::make_unique<Db>(AccountsDatabasePath(dataDirOrUrl), readOnly);
}

std::unique_ptr<Db> OpenShardDb(const std::string& dataDirOrUrl, size_t shard, bool readOnly) {
  if (PgPool::IsUrl(dataDirOrUrl)) return Db::ConnectPostgres(dataDirOrUrl);
  return std::make_unique<Db>(ShardDatabasePath(dataDirOrUrl, shard), readOnly);
}

size_t RecordedShardCount(const std::string& dataDir) {
  if (PgPool::IsUrl(dataDir)) return 1;
  Db db(AccountsDatabasePath(dataDir), true);
  auto n = ledger::ShardCount(db);
  if (!n) throw DbError(AccountsDatabasePath(dataDir) + " records no shard count");
  return *n;
}

std::vector<std::string> ShardDatabasePaths(const std::string& dataDir) {
  std::vector<std::string> out;
  for (size_t i = 0, n = RecordedShardCount(dataDir); i < n; ++i) out.push_back(ShardDatabasePath(dataDir, i));
  return out;
}

std::string PlayerDatabasePath(const std::string& dataDir, std::string_view playerId) {
  return ShardDatabasePath(dataDir, Storage::ShardOf(playerId, RecordedShardCount(dataDir)));
}

size_t Storage::ShardOf(std::string_view playerId, size_t shards) {
  // FNV-1a: stable across builds and platforms, which std::hash does not promise.
  uint64_t h = 14695981039346656037ull;
  for (char c : playerId) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return shards <= 1 ? 0 : static_cast<size_t>(h % shards);
}

void KeepFreedMemory() {
  // glibc hands freed memory back to the kernel whenever the top of a heap grows past 128 KiB,
  // which a busy writer's statements reach nearly every request: each return is an madvise and a
  // TLB flush on every core running the process. A server's heap settles at its working size, so
  // keep up to 256 MiB of it instead. Fixing the threshold also stops glibc from raising its
  // mmap threshold on its own, so large blocks still go back at once.
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
  });
}

Storage::Storage(const std::string& dataDir, StorageOptions options) {
  std::shared_ptr<PgPool> pg;
  if (!options.database.empty()) {
    if (!PgPool::IsUrl(options.database)) throw DbError("unknown database (want postgresql://…): " + options.database);
    pg = std::make_shared<PgPool>(options.database, options.databaseConnections);
    options.shards = 1;
  }
  accounts_ = pg ? std::make_unique<Store>(pg, ledger::AccountsSchema())
                 : std::make_unique<Store>(AccountsDatabasePath(dataDir), ledger::AccountsSchema(), options.store);
  StoreOptions sessionOptions = options.store;
  sessionOptions.flushEachCommit = false;
  sessions_ = pg ? std::make_unique<Store>(pg, ledger::SessionsSchema())
                 : std::make_unique<Store>(SessionsDatabasePath(dataDir), ledger::SessionsSchema(), sessionOptions);
  size_t wanted = std::max<size_t>(1, options.shards);
  auto err = accounts_->Write([&](Db& db) -> WorkResult {
    ledger::RecordShardCount(db, wanted);
    return std::nullopt;
  });
  if (err) throw DbError("cannot record the shard count: " + err->message);
  size_t count = accounts_->Read([](Db& db) { return ledger::ShardCount(db); }).value_or(wanted);
  if (count != wanted)
    Log(LogLevel::Warning, "this data folder was made with %zu shards; keeping %zu", count, count);
  if (pg) {
    shards_.push_back(std::make_unique<Store>(pg, ledger::ShardSchema()));
    return;
  }
  for (size_t i = 0; i < count; ++i)
    shards_.push_back(std::make_unique<Store>(ShardDatabasePath(dataDir, i), ledger::ShardSchema(), options.store));
}

Store::Store(const std::string& path, const char* schema, StoreOptions options) : path_(path), options_(options) {
  if (options_.maxBatch == 0) options_.maxBatch = 1;
  if (options_.flushers == 0) options_.flushers = 1;
  try {
    writer_ = std::make_unique<Db>(path, false);
    // The commit only writes the WAL; the flusher makes it durable before anyone is answered.
    // (SQLite still flushes the WAL before each checkpoint and the database after it.)
    PrepareSchema(*writer_, schema, false);
  } catch (const std::exception& e) {
    // A damaged or foreign file: say which one.
    throw DbError("cannot use " + path + ": " + e.what());
  }
  if (options_.flushEachCommit) {
    walFd_ = ::open((path_ + "-wal").c_str(), O_RDWR | O_CLOEXEC);
    if (walFd_ < 0) {
      Log(LogLevel::Warning, "%s-wal cannot be opened (%s); each commit flushes itself", path_.c_str(), std::strerror(errno));
      writer_->Exec("PRAGMA synchronous=FULL");
    }
  }
  writerThread_ = std::thread([this] { WriterLoop(); });
  for (size_t i = 0; i < options_.flushers; ++i) flusherThreads_.emplace_back([this] { AckLoop(); });
  checkpointThread_ = std::thread([this] { CheckpointLoop(); });
}

Store::Store(std::shared_ptr<PgPool> pool, const char* schema) : path_("postgresql"), pg_(std::move(pool)) {
  pg_->CreateSchema(schema);
}

Store::~Store() {
  if (pg_) return;
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  if (writerThread_.joinable()) writerThread_.join();
  {
    std::lock_guard lock(ackMutex_);
    ackStopping_ = true;
  }
  ackCv_.notify_all();
  for (auto& t : flusherThreads_) t.join();
  if (walFd_ >= 0) ::close(walFd_);
  {
    std::lock_guard lock(checkpointMutex_);
    checkpointStopping_ = true;
  }
  checkpointCv_.notify_all();
  if (checkpointThread_.joinable()) checkpointThread_.join();
  try {
    writer_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
    // a later start replays the WAL
  }
  if (std::getenv("HILO_SERVER_STATS") && stats_.batches)
    Log(LogLevel::Info, "store %s: %zu units in %zu batches (%.1f per batch); per batch: work %.0f us, commit %.0f us, results %.0f us; %zu checkpoint ends of %.0f us",
                 path_.c_str(), stats_.units, stats_.batches, double(stats_.units) / double(stats_.batches), stats_.workUs / double(stats_.batches),
                 stats_.commitUs / double(stats_.batches), stats_.ackUs / double(stats_.batches), stats_.checkpoints,
                 stats_.checkpoints ? stats_.checkpointUs / double(stats_.checkpoints) : 0.0);
  if (std::getenv("HILO_SERVER_STATS") && flushStats_.flushes)
    Log(LogLevel::Info, "store %s: %zu flushes of %.0f us", path_.c_str(), flushStats_.flushes,
        flushStats_.flushUs / double(flushStats_.flushes));
}

void Store::CheckpointLoop() {
  std::unique_ptr<Db> db;
  try {
    db = std::make_unique<Db>(path_, false);
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "no checkpoint connection: %s", e.what());
    return;
  }
  // A pass that does not reach the WAL's end leaves the pages it copied unflushed, and the
  // writer's closing pass then flushed all of them at once, holding every commit up for
  // milliseconds. This thread flushes them itself, beside the writer.
  const int dbFd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t passes = 0;
  std::unique_lock lock(checkpointMutex_);
  while (!checkpointStopping_) {
    checkpointCv_.wait_for(lock, kCheckpointPass);
    if (checkpointStopping_) break;
    lock.unlock();
    try {
      db->Exec("PRAGMA wal_checkpoint(PASSIVE)");
      if (dbFd >= 0) ::fdatasync(dbFd);
      if (++passes % kPassesPerClosingPass == 0) finishCheckpoint_ = true;
    } catch (const std::exception&) {
      // busy: the next round catches up
    }
    lock.lock();
  }
  if (dbFd >= 0) ::close(dbFd);
}

namespace {
thread_local std::string nextWriteLock;
}

void Store::LockNextWriteFor(std::string_view playerId) {
  if (pg_) nextWriteLock.assign(playerId);
}

bool Store::Enqueue(Pending pending) {
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(pending));
  }
  queueCv_.notify_one();
  return true;
}

WorkResult Store::WriteThunk(Thunk thunk, void* context) {
  if (pg_) {
    std::string lockKey = std::move(nextWriteLock);
    nextWriteLock.clear();
    return pg_->Write(thunk, context, lockKey);
  }
  Waiter waiter;
  if (!Enqueue(Pending{thunk, context, &waiter, std::nullopt}))
    return ApiError{ErrorCode::ServiceUnavailable, "server is stopping"};
  waiter.Wait();
  return std::move(waiter.result);
}

void Store::WriteThen(std::unique_ptr<Unit> unit) {
  Thunk run = [](void* ctx, Db& db) -> WorkResult { return static_cast<Unit*>(ctx)->Run(db); };
  if (pg_) {
    WorkResult result;
    try {
      result = WriteThunk(run, unit.get());
    } catch (const std::exception& e) {
      Log(LogLevel::Error, "write failed: %s", e.what());
      result = ApiError{ErrorCode::InternalServerError, "storage failure"};
    }
    Pending done{run, unit.release(), nullptr, std::move(result)};
    Finish(done);
    return;
  }
  if (!Enqueue(Pending{run, unit.get(), nullptr, std::nullopt})) {
    unit->Done(ApiError{ErrorCode::ServiceUnavailable, "server is stopping"});
    return;
  }
  unit.release();  // the queue owns it now
}

void Store::Finish(Pending& p) {
  if (p.waiter) {
    p.waiter->result = std::move(p.result);
    p.waiter->Wake();
    return;
  }
  std::unique_ptr<Unit> unit(static_cast<Unit*>(p.context));
  try {
    unit->Done(std::move(p.result));
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "a finished write's answer failed: %s", e.what());
  }
}

void Store::Waiter::Wait() {
  while (done.load(std::memory_order_acquire) == 0)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&done), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

void Store::Waiter::Wake() {
  // The waiter may return and free itself as soon as it sees the flag; take the address first.
  uint32_t* word = reinterpret_cast<uint32_t*>(&done);
  done.store(1, std::memory_order_release);
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Store::AckLoop() {
  pthread_setname_np(pthread_self(), "hilo-flusher");
  for (;;) {
    FlushRun* run;
    uint64_t covered;
    {
      std::unique_lock lock(ackMutex_);
      ackCv_.wait(lock, [&] { return ackStopping_ || newestCommitted_ > newestFlushStarted_; });
      if (newestCommitted_ <= newestFlushStarted_) return;  // stopping, and every commit's flush started
      covered = newestCommitted_ - newestFlushStarted_;
      newestFlushStarted_ = newestCommitted_;
      run = &flushRuns_.emplace_back(FlushRun{newestCommitted_});  // deque: stays where it is
    }
    // Without a WAL of its own to flush (not flushed per commit) a commit is answered at once.
    bool ok = walFd_ < 0 || FlushLog();
    unflushedCommits_.fetch_sub(covered, std::memory_order_acq_rel);
    {
      // The writer may be holding its batch open for this moment.
      std::lock_guard lock(queueMutex_);
      queueCv_.notify_all();
    }
    {
      std::lock_guard lock(ackMutex_);
      run->done = true;
      run->ok = ok;
    }
    AnswerFlushed();
  }
}

void Store::AnswerFlushed() {
  std::lock_guard answering(answerMutex_);
  std::vector<std::pair<Committed, bool>> ready;  // with whether its flush succeeded
  uint64_t upTo = 0;
  {
    std::lock_guard lock(ackMutex_);
    while (!flushRuns_.empty() && flushRuns_.front().done) {
      const FlushRun run = flushRuns_.front();
      flushRuns_.pop_front();
      upTo = run.upTo;
      while (!committed_.empty() && committed_.front().number <= run.upTo) {
        ready.emplace_back(std::move(committed_.front()), run.ok);
        committed_.pop_front();
      }
    }
  }
  if (ready.empty()) return;  // an earlier flush is still out: its thread answers these too
  for (auto& [c, ok] : ready) {
    if (!ok) {
      // Committed, but not known to be on the disk: nobody is told it succeeded. A client's
      // retry under its idempotency key gets the stored answer if the change did survive.
      for (auto& p : c.batch) p.result = ApiError{ErrorCode::InternalServerError, "storage failure"};
    }
    // The callers first, then the reads: no read is answered with a change before its caller.
    for (auto& p : c.batch) Finish(p);
  }
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(ackMutex_);
    flushed_.store(upTo, std::memory_order_release);
    for (auto it = afterFlush_.begin(); it != afterFlush_.end();) {
      if (Flushed(it->first)) {
        due.push_back(std::move(it->second));
        it = afterFlush_.erase(it);
      } else {
        ++it;
      }
    }
  }
  flushedCv_.notify_all();
  for (auto& fn : due) {
    try {
      fn();
    } catch (const std::exception& e) {
      Log(LogLevel::Error, "a read's answer failed: %s", e.what());
    }
  }
}

bool Store::FlushLog() {
  auto t = std::chrono::steady_clock::now();
  int rc;
  do rc = ::fdatasync(walFd_);
  while (rc != 0 && errno == EINTR);
  {
    std::lock_guard lock(ackMutex_);
    flushStats_.flushUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
    flushStats_.flushes++;
  }
  if (rc != 0) Log(LogLevel::Error, "flushing %s-wal failed: %s", path_.c_str(), std::strerror(errno));
  return rc == 0;
}

void Store::WaitFlushed(uint64_t batch) {
  if (Flushed(batch)) return;
  std::unique_lock lock(ackMutex_);
  flushedCv_.wait(lock, [&] { return Flushed(batch); });
}

void Store::AfterFlush(uint64_t batch, std::function<void()> fn) {
  {
    std::lock_guard lock(ackMutex_);
    if (!Flushed(batch)) {
      afterFlush_.emplace_back(batch, std::move(fn));
      return;
    }
  }
  fn();
}

void Store::WriterLoop() {
  pthread_setname_np(pthread_self(), "hilo-writer");
  std::vector<Pending> batch;
  for (;;) {
    {
      std::unique_lock lock(queueMutex_);
      queueCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
    }
    const uint64_t number = ++batchNumber_;
    // Published before the commit can be seen: a read that sees it waits for this batch's flush.
    if (walFd_ >= 0) written_.store(number, std::memory_order_release);
    RunBatch(batch);
    unflushedCommits_.fetch_add(1, std::memory_order_acq_rel);
    {
      std::lock_guard lock(ackMutex_);
      committed_.push_back(Committed{number, std::move(batch)});
      newestCommitted_ = number;
    }
    ackCv_.notify_one();
    batch = {};
    if (finishCheckpoint_.exchange(false)) FinishCheckpoint();
  }
}

bool Store::TakeQueued(std::vector<Pending>& batch) {
  std::unique_lock lock(queueMutex_);
  for (;;) {
    bool took = false;
    while (!queue_.empty() && batch.size() < options_.maxBatch) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
      took = true;
    }
    if (took) return true;
    // Nothing new. While every flusher is still busy, committing now would only split the next
    // flush's work into more, smaller commits (each a few locks and writes more): wait for more
    // work or for a flusher, whichever comes first.
    auto flusherFree = [&] { return unflushedCommits_.load(std::memory_order_acquire) < options_.flushers; };
    if (walFd_ < 0 || batch.size() >= options_.maxBatch || stopping_ || flusherFree()) return false;
    queueCv_.wait(lock, [&] { return !queue_.empty() || stopping_ || flusherFree(); });
  }
}

void Store::FinishCheckpoint() {
  auto t = std::chrono::steady_clock::now();
  try {
    writer_->Exec("PRAGMA wal_checkpoint(PASSIVE)");
  } catch (const std::exception&) {
    // busy: the WAL keeps growing until the next pass
  }
  stats_.checkpointUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
  stats_.checkpoints++;
}

static double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

void Store::RunBatch(std::vector<Pending>& batch) {
  std::vector<WorkResult> results;
  bool ok = true;
  auto t0 = std::chrono::steady_clock::now();
  try {
    writer_->Exec("BEGIN IMMEDIATE");
    // Each unit runs as soon as it is taken; the commit waits until the flusher can take it.
    while (TakeQueued(batch))
      while (results.size() < batch.size()) results.push_back(batch[results.size()].Run(*writer_));
    stats_.workUs += Since(t0);
    auto t1 = std::chrono::steady_clock::now();
    writer_->Exec("COMMIT");
    stats_.commitUs += Since(t1);
  } catch (const std::exception& e) {
    ok = false;
    Log(LogLevel::Warning, "group commit of %zu failed (%s); retrying one by one", batch.size(), e.what());
    if (!sqlite3_get_autocommit(writer_->Handle())) {
      try {
        writer_->Exec("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
  }
  results.resize(batch.size());
  if (!ok) {
    // Each unit alone, so one bad unit cannot take the others down with it.
    for (size_t i = 0; i < batch.size(); ++i) {
      try {
        writer_->Exec("BEGIN IMMEDIATE");
        results[i] = batch[i].Run(*writer_);
        writer_->Exec("COMMIT");
      } catch (const std::exception& e) {
        Log(LogLevel::Error, "write failed: %s", e.what());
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
  auto t2 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < batch.size(); ++i) batch[i].result = std::move(results[i]);
  stats_.ackUs += Since(t2);
  stats_.batches++;
  stats_.units += batch.size();
}

Store::Lease::~Lease() {
  if (!db) return;
  if (store->pg_) {
    store->pg_->Release(std::move(db));
    return;
  }
  std::lock_guard lock(store->readerMutex_);
  if (store->idleReaders_.size() < store->options_.readers) store->idleReaders_.push_back(std::move(db));
}

Store::Lease Store::AcquireReader() {
  if (pg_) return Lease(this, pg_->Acquire());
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

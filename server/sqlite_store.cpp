#include "server/sqlite_store.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "server/log.h"

namespace hilo::server {

namespace {
double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

// A failure of the file or of the disk under it, not of one unit's work: the whole batch fails
// and its callers are told to come back.
bool IsStorageFault(int code) {
  switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_NOLFS: return true;
    default: return false;
  }
}

ApiError Unavailable() { return ApiError{ErrorCode::ServiceUnavailable, "storage unavailable; try again shortly"}; }

// A row of its own that a faulted store writes to find out whether the disk takes commits again.
constexpr const char* kProbeSchema = "CREATE TABLE IF NOT EXISTS store_probe(id INTEGER PRIMARY KEY, at INTEGER NOT NULL);";

WorkResult WriteProbe(void*, Db& db) {
  auto st = db.Prepare("INSERT OR REPLACE INTO store_probe(id, at) VALUES(1, ?1)");
  st->Bind(1, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  st->Run();
  return std::nullopt;
}

// The files hold balances and password hashes: readable by the server's user only. SQLite gives
// its WAL and shared-memory files the database file's mode, so the database is made first with
// that mode (SQLite takes an empty file as a new database); files of an older folder are narrowed.
void MakePrivate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw DbError("cannot open " + path + ": " + std::strerror(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0600);  // absent: nothing to do
}

void RollBack(SqliteDb& db) {
  if (sqlite3_get_autocommit(db.Handle())) return;
  try {
    db.Exec("ROLLBACK");
  } catch (const std::exception&) {
  }
}
}  // namespace

void PrepareSchema(SqliteDb& db, const char* schema, bool flushEachCommit) {
  // Small pages keep the WAL frames per commit small; group commit is bound by WAL bytes. With
  // 10,000 and 100,000 players 4 KiB pages cut the p99 by about a third (fewer, larger writes in
  // each checkpoint) but cost a quarter of the throughput with 64 players, and both sizes wait on
  // those checkpoints. A file keeps the page size it was made with.
  db.Exec("PRAGMA page_size=1024");
  db.Exec("PRAGMA journal_mode=WAL");
  // The default page cache (2,000 pages) stays: 16 MiB halved the writer's reads from the
  // operating system with many players, but SQLite sweeps the cache's whole hash table as each
  // transaction ends, which cost as much again; the throughput was the same.
  db.Exec(flushEachCommit ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  db.Exec("PRAGMA wal_autocheckpoint=0");  // the checkpoint thread does it
  // A WAL that grew under a burst is cut back to this when it starts again. Not less than what a
  // busy file writes between two closing passes: a WAL cut back and grown again makes each
  // commit's flush journal a new size, where one that stays overwrites its frames in place.
  db.Exec("PRAGMA journal_size_limit=67108864");
  db.Exec(schema);
  db.Exec(kProbeSchema);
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

SqliteStore::SqliteStore(const std::string& path, const char* schema, StoreOptions options)
    : path_(path), options_(options) {
  if (options_.maxBatch == 0) options_.maxBatch = 1;
  if (options_.flushers == 0) options_.flushers = 1;
  try {
    MakePrivate(path);
    writer_ = std::make_unique<SqliteDb>(path, false);
    // The commit only writes the WAL; the flusher makes it durable before anyone is answered.
    // (SQLite still flushes the WAL before each checkpoint and the database after it.)
    PrepareSchema(*writer_, schema, false);
    // A transaction writes the WAL only at its commit, never a page spilled before: after a
    // closing pass the first commit overwrites old frames, which must wait until the file that
    // holds their pages is on the disk (AwaitDatabaseFlush).
    writer_->Exec("PRAGMA cache_spill=OFF");
  } catch (const std::exception& e) {
    // A damaged or foreign file: say which one.
    throw DbError("cannot use " + path + ": " + e.what());
  }
  dbFd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (dbFd_ < 0) throw DbError("cannot open " + path_ + ": " + std::strerror(errno));
  if (options_.flushEachCommit) {
    walFd_ = ::open((path_ + "-wal").c_str(), O_RDWR | O_CLOEXEC);
    if (walFd_ < 0) {
      Log(LogLevel::Warning, "%s-wal cannot be opened (%s); each commit flushes itself", path_.c_str(), std::strerror(errno));
      writer_->Exec("PRAGMA synchronous=FULL");
    }
  }
  // A WAL past kRestartBytes gets a closing pass at the writer's next pause between batches,
  // even before the checkpoint thread asks: a safety net when passes keep meeting readers.
  {
    auto st = writer_->Prepare("PRAGMA page_size");
    pageBytes_ = st->Step() ? st->Int(0) : 4096;
  }
  sqlite3_wal_hook(
      writer_->Handle(),
      [](void* self, sqlite3*, const char*, int frames) {
        auto* store = static_cast<SqliteStore*>(self);
        if (static_cast<int64_t>(frames) * store->pageBytes_ > kRestartBytes) store->finishCheckpoint_ = true;
        if (frames < store->stats_.lastFrames) store->stats_.restarts++;
        store->stats_.lastFrames = frames;
        store->stats_.maxFrames = std::max(store->stats_.maxFrames, frames);
        return SQLITE_OK;
      },
      this);
  writerThread_ = std::thread([this] { WriterLoop(); });
  for (size_t i = 0; i < options_.flushers; ++i) flusherThreads_.emplace_back([this] { AckLoop(); });
  checkpointThread_ = std::thread([this] { CheckpointLoop(); });
}

SqliteStore::~SqliteStore() {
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
  {
    std::lock_guard lock(checkpointMutex_);
    checkpointStopping_ = true;
  }
  checkpointCv_.notify_all();
  if (checkpointThread_.joinable()) checkpointThread_.join();
  if (walFd_ >= 0) ::close(walFd_);
  ::close(dbFd_);
  struct stat wal {};
  ::stat((path_ + "-wal").c_str(), &wal);
  try {
    writer_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
    // a later start reads the WAL
  }
  if (std::getenv("HILO_SERVER_STATS")) {
    if (stats_.batches)
      Log(LogLevel::Info, "store %s: %zu units in %zu batches (%.1f per batch); per batch: work %.0f us, commit %.0f us; %zu checkpoint ends of %.0f us (%zu busy)",
          path_.c_str(), stats_.units, stats_.batches, double(stats_.units) / double(stats_.batches),
          stats_.workUs / double(stats_.batches), stats_.commitUs / double(stats_.batches), stats_.checkpoints,
          stats_.checkpoints ? stats_.checkpointUs / double(stats_.checkpoints) : 0.0, stats_.checkpointsBusy);
    if (stats_.batches)
      Log(LogLevel::Info, "store %s: the WAL started again %zu times, at most %d frames", path_.c_str(), stats_.restarts, stats_.maxFrames);
    if (stats_.checkpoints)
      Log(LogLevel::Info, "store %s: closing copy %.0f us", path_.c_str(), stats_.closingCopyUs / stats_.checkpoints);
    if (passStats_.passes)
      Log(LogLevel::Info, "store %s: %zu passes: copy %.0f us, sync %.0f us, %.0f frames behind", path_.c_str(), passStats_.passes,
          passStats_.copyUs / passStats_.passes, passStats_.syncUs / passStats_.passes, passStats_.behind / passStats_.passes);
    if (wal.st_size)
      Log(LogLevel::Info, "store %s: WAL of %lld KiB at stop", path_.c_str(), static_cast<long long>(wal.st_size / 1024));
    if (flushStats_.flushes)
      Log(LogLevel::Info, "store %s: %zu flushes of %.0f us", path_.c_str(), flushStats_.flushes,
          flushStats_.flushUs / double(flushStats_.flushes));
  }
}

std::optional<std::string> SqliteStore::Fault() {
  if (!faulted_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(faultMutex_);
  return fault_;
}

void SqliteStore::SetFault(uint64_t batch, std::string cause) {
  std::lock_guard lock(faultMutex_);
  if (!fault_) Log(LogLevel::Error, "%s takes no changes: %s", path_.c_str(), cause.c_str());
  fault_ = std::move(cause);
  faultAt_ = std::max(faultAt_, batch);
  faulted_.store(true, std::memory_order_release);
}

void SqliteStore::CheckpointLoop() {
  std::unique_ptr<SqliteDb> db;
  try {
    db = std::make_unique<SqliteDb>(path_, false);
  } catch (const std::exception& e) {
    // No passes then (the writer's closing passes copy it all), but still the file's flushes.
    Log(LogLevel::Error, "no checkpoint connection: %s", e.what());
  }
  // A pass copies the newest frame of each page into the file beside the writer, but under load
  // never reaches the WAL's end, and SQLite flushes the file only after a pass that did. So this
  // thread flushes what it copied itself and then asks the writer for a closing pass, which has
  // only the frames of the commits since to copy and flush. Each flush of the file costs every
  // commit's flush of the WAL beside it, so a pass comes only once per WAL cycle.
  const int dbFd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  std::unique_lock lock(checkpointMutex_);
  auto nextPass = std::chrono::steady_clock::now() + kCheckpointPass;
  while (!checkpointStopping_) {
    checkpointCv_.wait_until(lock, nextPass, [&] { return checkpointStopping_ || dbSyncWanted_; });
    if (dbSyncWanted_) {
      // The writer's closing pass copied the last frames: the file goes to the disk while the
      // writer runs its next batch, which commits (over the old frames) only after this.
      dbSyncWanted_ = false;
      lock.unlock();
      const int error = ::fdatasync(dbFd_) == 0 ? 0 : (errno ? errno : EIO);
      {
        std::lock_guard queue(queueMutex_);
        dbSyncError_ = error;
        dbSyncing_.store(false, std::memory_order_release);
      }
      queueCv_.notify_all();
      lock.lock();
      continue;
    }
    if (checkpointStopping_) break;
    if (!db) {
      nextPass = std::chrono::steady_clock::now() + kCheckpointPass;
      finishCheckpoint_.store(true, std::memory_order_release);
      continue;
    }
    lock.unlock();
    int logFrames = -1, copied = -1;
    auto t0 = std::chrono::steady_clock::now();
    int rc = SQLITE_BUSY;
    try {
      // As a statement, not sqlite3_wal_checkpoint_v2: a connection that has read nothing yet
      // does not know the file is in WAL mode, and the call then does nothing at all.
      auto st = db->Prepare("PRAGMA wal_checkpoint(PASSIVE)");
      if (st->Step() && st->Int(0) == 0) {
        rc = SQLITE_OK;
        logFrames = static_cast<int>(st->Int(1));
        copied = static_cast<int>(st->Int(2));
      }
    } catch (const std::exception&) {
      // busy (the writer's own pass), or the disk refuses: the next round catches up
    }
    auto t1 = std::chrono::steady_clock::now();
    if (rc == SQLITE_OK && copied > 0 && copied < logFrames && dbFd >= 0) ::fdatasync(dbFd);
    passStats_.passes++;
    passStats_.copyUs += std::chrono::duration<double, std::micro>(t1 - t0).count();
    passStats_.syncUs += Since(t1);
    if (rc == SQLITE_OK) passStats_.behind += logFrames - copied;
    // Right after a pass, so that what the writer copies itself is what came during it.
    if (rc == SQLITE_OK && logFrames > 0) finishCheckpoint_.store(true, std::memory_order_release);
    lock.lock();
    nextPass = std::chrono::steady_clock::now() + kCheckpointPass;
  }
  if (dbFd >= 0) ::close(dbFd);
}

bool SqliteStore::Enqueue(Pending pending) {
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(pending));
  }
  queueCv_.notify_one();
  return true;
}

WorkResult SqliteStore::WriteThunk(Thunk thunk, void* context) {
  Waiter waiter;
  if (!Enqueue(Pending{thunk, context, &waiter, std::nullopt}))
    return ApiError{ErrorCode::ServiceUnavailable, "server is stopping"};
  waiter.Wait();
  return std::move(waiter.result);
}

void SqliteStore::WriteThen(std::unique_ptr<Unit> unit) {
  Thunk run = [](void* ctx, Db& db) -> WorkResult { return static_cast<Unit*>(ctx)->Run(db); };
  if (!Enqueue(Pending{run, unit.get(), nullptr, std::nullopt})) {
    unit->Done(ApiError{ErrorCode::ServiceUnavailable, "server is stopping"});
    return;
  }
  unit.release();  // the queue owns it now
}

void SqliteStore::Finish(Pending& p) {
  if (p.waiter) {
    p.waiter->result = std::move(p.result);
    p.waiter->Wake();
    return;
  }
  if (!p.context) return;  // the store's own probe
  std::unique_ptr<Unit> unit(static_cast<Unit*>(p.context));
  try {
    unit->Done(std::move(p.result));
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "a finished write's answer failed: %s", e.what());
  }
}

void SqliteStore::Waiter::Wait() {
  while (done.load(std::memory_order_acquire) == 0)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&done), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
}

void SqliteStore::Waiter::Wake() {
  // The waiter may return and free itself as soon as it sees the flag; take the address first.
  uint32_t* word = reinterpret_cast<uint32_t*>(&done);
  done.store(1, std::memory_order_release);
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void SqliteStore::AckLoop() {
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
    const int error = walFd_ < 0 ? 0 : FlushLog();
    unflushedCommits_.fetch_sub(covered, std::memory_order_acq_rel);
    {
      // The writer may be holding its batch open for this moment.
      std::lock_guard lock(queueMutex_);
      queueCv_.notify_all();
    }
    {
      std::lock_guard lock(ackMutex_);
      run->done = true;
      run->ok = error == 0;
      run->error = error;
    }
    AnswerFlushed();
  }
}

void SqliteStore::AnswerFlushed() {
  std::lock_guard answering(answerMutex_);
  struct Ready {
    Committed c;
    bool durable;
  };
  std::vector<Ready> ready;
  std::vector<std::pair<std::function<void(const WorkResult&)>, bool>> due;  // with whether durable
  {
    std::lock_guard lock(ackMutex_);
    while (!flushRuns_.empty() && flushRuns_.front().done) {
      const FlushRun run = flushRuns_.front();
      flushRuns_.pop_front();
      if (!run.ok) {
        uint64_t failed = flushFailedAt_.load(std::memory_order_acquire);
        while (failed < run.upTo && !flushFailedAt_.compare_exchange_weak(failed, run.upTo)) {
        }
        SetFault(run.upTo, "flushing the WAL failed: " + std::string(std::strerror(run.error)));
      }
      // After a failed flush the WAL may lack frames that later commits follow on from: only a
      // truncating checkpoint after it makes anything durable again.
      const uint64_t healed = healedAt_.load(std::memory_order_acquire);
      const bool durable = run.upTo <= healed || (run.ok && flushFailedAt_.load(std::memory_order_acquire) <= healed);
      while (!committed_.empty() && committed_.front().number <= run.upTo) {
        ready.push_back(Ready{std::move(committed_.front()), durable});
        committed_.pop_front();
      }
      settled_ = run.upTo;
      if (durable) durable_ = run.upTo;
    }
  }
  for (auto& [c, durable] : ready) {
    if (!durable) {
      // Committed, but not known to be on the disk: nobody is told it succeeded. A client's
      // retry under its idempotency key gets the stored answer if the change did survive.
      for (auto& p : c.batch)
        if (!p.result) p.result = Unavailable();
    } else if (c.committed && faulted_.load(std::memory_order_acquire)) {
      std::lock_guard lock(faultMutex_);
      if (fault_ && c.number > faultAt_) {
        Log(LogLevel::Info, "%s takes changes again", path_.c_str());
        fault_.reset();
        faulted_.store(false, std::memory_order_release);
      }
    }
    // The callers first, then the reads: no read is answered with a change before its caller.
    for (auto& p : c.batch) Finish(p);
  }
  {
    // Only now may a read that comes meanwhile be answered at once (AfterDurable): one that saw
    // these batches and found them settled before their callers were told was answered ahead.
    std::lock_guard lock(ackMutex_);
    answered_ = settled_;
    for (auto it = afterFlush_.begin(); it != afterFlush_.end();) {
      if (it->first <= answered_) {
        due.emplace_back(std::move(it->second), it->first <= durable_);
        it = afterFlush_.erase(it);
      } else {
        ++it;
      }
    }
  }
  flushedCv_.notify_all();
  const WorkResult unavailable = Unavailable();
  for (auto& [fn, durable] : due) {
    try {
      fn(durable ? WorkResult{} : unavailable);
    } catch (const std::exception& e) {
      Log(LogLevel::Error, "a read's answer failed: %s", e.what());
    }
  }
}

int SqliteStore::FlushLog() {
  auto t = std::chrono::steady_clock::now();
  int rc;
  do rc = ::fdatasync(walFd_);
  while (rc != 0 && errno == EINTR);
  const int error = errno;
  {
    std::lock_guard lock(ackMutex_);
    flushStats_.flushUs += Since(t);
    flushStats_.flushes++;
  }
  if (rc != 0) Log(LogLevel::Error, "flushing %s-wal failed: %s", path_.c_str(), std::strerror(error));
  return rc == 0 ? 0 : (error ? error : EIO);
}

void SqliteStore::WaitDurable(uint64_t mark) {
  std::unique_lock lock(ackMutex_);
  flushedCv_.wait(lock, [&] { return answered_ >= mark; });
  if (durable_ < mark) throw Unavailable();
}

void SqliteStore::AfterDurable(uint64_t mark, std::function<void(const WorkResult&)> fn) {
  bool durable;
  {
    std::lock_guard lock(ackMutex_);
    if (answered_ < mark) {
      afterFlush_.emplace_back(mark, std::move(fn));
      return;
    }
    durable = durable_ >= mark;
  }
  fn(durable ? WorkResult{} : WorkResult{Unavailable()});
}

void SqliteStore::HandToFlushers(uint64_t number, bool committed, std::vector<Pending>& batch) {
  unflushedCommits_.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard lock(ackMutex_);
    committed_.push_back(Committed{number, committed, std::move(batch)});
    newestCommitted_ = number;
  }
  ackCv_.notify_one();
  batch = {};
}

void SqliteStore::WriterLoop() {
  pthread_setname_np(pthread_self(), "hilo-writer");
  std::vector<Pending> batch;
  for (;;) {
    bool probe = false;
    {
      std::unique_lock lock(queueMutex_);
      auto ready = [&] { return stopping_ || !queue_.empty(); };
      if (faulted_.load(std::memory_order_acquire)) {
        // Nobody may come while the store says it cannot commit: it finds out for itself.
        probe = !queueCv_.wait_for(lock, std::chrono::seconds(1), ready);
      } else if (!queueCv_.wait_for(lock, kIdle, ready)) {
        // Idle: the WAL goes back into the file and starts again from nothing, so it never
        // grows past what one burst writes.
        struct stat wal {};
        if (::stat((path_ + "-wal").c_str(), &wal) == 0 && wal.st_size > kTruncateAbove) {
          lock.unlock();
          TruncateLog();
          lock.lock();
        }
        queueCv_.wait(lock, ready);
      }
      if (queue_.empty() && !probe) return;  // stopping and drained
    }
    if (flushFailedAt_.load(std::memory_order_acquire) > healedAt_.load(std::memory_order_acquire)) TruncateLog();
    if (probe) batch.push_back(Pending{&WriteProbe, nullptr, nullptr, std::nullopt});
    const uint64_t number = ++batchNumber_;
    // Published before the commit can be seen: a read that sees it waits for this batch's flush.
    if (walFd_ >= 0) written_.store(number, std::memory_order_release);
    const bool committed = RunBatch(batch);
    HandToFlushers(number, committed, batch);
    // The flag stays up until a closing pass gets through.
    if (finishCheckpoint_.load(std::memory_order_acquire) && FinishCheckpoint()) finishCheckpoint_.store(false, std::memory_order_release);
  }
}

bool SqliteStore::RunBatch(std::vector<Pending>& batch) {
  std::vector<WorkResult> results;
  bool ok = true, fault = false;
  std::string cause;
  auto t0 = std::chrono::steady_clock::now();
  try {
    writer_->Exec("BEGIN IMMEDIATE");
    // Each unit runs as soon as it is taken; the commit waits until the flusher can take it.
    while (TakeQueued(batch))
      while (results.size() < batch.size()) results.push_back(batch[results.size()].Run(*writer_));
    stats_.workUs += Since(t0);
    auto t1 = std::chrono::steady_clock::now();
    AwaitDatabaseFlush();
    writer_->Exec("COMMIT");
    stats_.commitUs += Since(t1);
  } catch (const DbError& e) {
    ok = false;
    fault = IsStorageFault(e.code);
    cause = e.what();
  } catch (const std::exception& e) {
    ok = false;
    cause = e.what();
  }
  if (!ok) {
    RollBack(*writer_);
    // What was queued but not taken yet fails with the batch.
    while (TakeQueued(batch)) {
    }
  }
  results.resize(batch.size());
  if (fault) {
    SetFault(batchNumber_, cause);
    for (auto& r : results) r = Unavailable();
  } else if (!ok) {
    Log(LogLevel::Warning, "group commit of %zu failed (%s); retrying one by one", batch.size(), cause.c_str());
    // Each unit alone, so one bad unit cannot take the others down with it.
    for (size_t i = 0; i < batch.size(); ++i) {
      try {
        writer_->Exec("BEGIN IMMEDIATE");
        results[i] = batch[i].Run(*writer_);
        writer_->Exec("COMMIT");
      } catch (const std::exception& e) {
        RollBack(*writer_);
        const auto* db = dynamic_cast<const DbError*>(&e);
        if (db && IsStorageFault(db->code)) {
          fault = true;
          SetFault(batchNumber_, e.what());
          results[i] = Unavailable();
        } else {
          Log(LogLevel::Error, "write failed: %s", e.what());
          results[i] = ApiError{ErrorCode::InternalServerError, "storage failure"};
        }
      }
    }
  }
  for (size_t i = 0; i < batch.size(); ++i) batch[i].result = std::move(results[i]);
  stats_.batches++;
  stats_.units += batch.size();
  if (ok) {
    commitsDone_.fetch_add(1, std::memory_order_relaxed);
    changesDone_.fetch_add(batch.size(), std::memory_order_relaxed);
  }
  return !fault;
}

StoreFigures SqliteStore::Figures() {
  StoreFigures f;
  f.commits = commitsDone_.load(std::memory_order_relaxed);
  f.changes = changesDone_.load(std::memory_order_relaxed);
  {
    std::lock_guard lock(ackMutex_);
    f.flushes = flushStats_.flushes;
    f.flushSeconds = flushStats_.flushUs / 1e6;
  }
  std::lock_guard lock(queueMutex_);
  f.queued = queue_.size();
  return f;
}

bool SqliteStore::TakeQueued(std::vector<Pending>& batch) {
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
    auto flusherFree = [&] {
      return unflushedCommits_.load(std::memory_order_acquire) < options_.flushers && !dbSyncing_.load(std::memory_order_acquire);
    };
    if (walFd_ < 0 || batch.size() >= options_.maxBatch || stopping_ || flusherFree()) return false;
    queueCv_.wait(lock, [&] { return !queue_.empty() || stopping_ || flusherFree(); });
  }
}

void SqliteStore::AwaitDatabaseFlush() {
  if (!dbSyncing_.load(std::memory_order_acquire) && dbSyncError_.load(std::memory_order_acquire) == 0) return;
  int error;
  {
    std::unique_lock lock(queueMutex_);
    queueCv_.wait(lock, [&] { return !dbSyncing_.load(std::memory_order_acquire); });
    error = dbSyncError_.exchange(0);
  }
  if (error == 0) return;
  // The copies may not be on the disk, and this commit starts the WAL again over them: nothing
  // from here on counts as durable until a truncating checkpoint has flushed the file.
  uint64_t failed = flushFailedAt_.load(std::memory_order_acquire);
  while (failed < batchNumber_ && !flushFailedAt_.compare_exchange_weak(failed, batchNumber_)) {
  }
  SetFault(batchNumber_, "flushing the database failed: " + std::string(std::strerror(error)));
}

bool SqliteStore::TruncateLog() {
  const uint64_t upTo = batchNumber_;
  try {
    auto st = writer_->Prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!st->Step() || st->Int(0) != 0) return false;  // busy: a reader holds the WAL
  } catch (const std::exception&) {
    return false;
  }
  uint64_t healed = healedAt_.load(std::memory_order_acquire);
  while (healed < upTo && !healedAt_.compare_exchange_weak(healed, upTo)) {
  }
  return true;
}

bool SqliteStore::FinishCheckpoint() {
  // Only once every commit is on the disk: then the WAL needs no flush before its frames are
  // copied, and the pass can run without SQLite's own flushes.
  {
    // The flusher has the last commit, and ends about when the next batch could commit anyway.
    std::unique_lock lock(queueMutex_);
    queueCv_.wait(lock, [&] { return stopping_ || unflushedCommits_.load(std::memory_order_acquire) == 0; });
    if (unflushedCommits_.load(std::memory_order_acquire) != 0) return false;
  }
  auto t = std::chrono::steady_clock::now();
  // The writer never sleeps here: SQLite's busy handler would wait 1, 2, 5... ms for the
  // checkpoint thread's pass or a reader while every caller waits on the writer. Busy, it simply
  // tries again after its next batch.
  sqlite3_busy_handler(writer_->Handle(), nullptr, nullptr);
  int logFrames = -1, copied = -1;
  bool done = false;
  try {
    writer_->Exec("PRAGMA synchronous=OFF");
    const int rc = sqlite3_wal_checkpoint_v2(writer_->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
    writer_->Exec(walFd_ >= 0 || !options_.flushEachCommit ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
    // Every frame is in the file: once the file is on the disk the next transaction may start the
    // WAL again from its beginning (SQLite does so by itself when no reader is on the WAL), and
    // its commit overwrites frames whose pages are safe.
    done = rc == SQLITE_OK && logFrames == copied;
    stats_.closingCopyUs += Since(t);
    if (done) {
      // The copies reach the disk beside the next batch; RunBatch commits it only after.
      dbSyncing_.store(true, std::memory_order_release);
      {
        std::lock_guard lock(checkpointMutex_);
        dbSyncWanted_ = true;
      }
      checkpointCv_.notify_one();
    }
  } catch (const std::exception&) {
    done = false;
  }
  sqlite3_busy_timeout(writer_->Handle(), kBusyMs);
  stats_.checkpointUs += Since(t);
  stats_.checkpoints++;
  if (!done) stats_.checkpointsBusy++;
  return done;
}

std::unique_ptr<Db> SqliteStore::AcquireReader() {
  {
    std::lock_guard lock(readerMutex_);
    if (!idleReaders_.empty()) {
      auto db = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return db;
    }
  }
  return std::make_unique<SqliteDb>(path_, true);
}

void SqliteStore::ReleaseReader(std::unique_ptr<Db> db) {
  if (!db) return;
  std::lock_guard lock(readerMutex_);
  if (idleReaders_.size() < options_.readers) idleReaders_.push_back(std::move(db));
}

}  // namespace hilo::server

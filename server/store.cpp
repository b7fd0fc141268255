#include "server/store.h"

#include "server/ledger.h"
#include "server/log.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <malloc.h>
#include <mutex>
#include <unordered_map>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hilo::server {

namespace {
// Makes what the file holds durable; a file that is not there holds nothing.
void FlushFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw DbError("cannot open " + path + ": " + std::strerror(errno));
  }
  int rc;
  do rc = ::fdatasync(fd);
  while (rc != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (rc != 0) throw DbError("flushing " + path + " failed: " + std::strerror(error));
}
}  // namespace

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

namespace {
// The journaled stores open in this process, by file: a connection opened beside one of them
// first has it commit what it acknowledged.
std::mutex liveStoresMutex;
std::unordered_map<std::string, Store*>& LiveStores() {
  static std::unordered_map<std::string, Store*> stores;
  return stores;
}

// Before a connection beside the server is opened on `path`: what the server acknowledged is
// made visible in the file. A store of this process commits it; a journal no live store holds
// (the server was killed) is applied. A store of another process commits on its own once idle,
// and every commitEvery under load, so such a connection may see up to that much less.
void SettleJournal(const std::string& path) {
  {
    std::lock_guard lock(liveStoresMutex);
    auto it = LiveStores().find(path);
    if (it != LiveStores().end()) {
      it->second->SeeAcknowledged();
      return;
    }
  }
  try {
    ApplyJournalIfUnheld(path);
  } catch (const std::exception& e) {
    Log(LogLevel::Warning, "the journal of %s could not be applied: %s", path.c_str(), e.what());
  }
}
}  // namespace

std::unique_ptr<Db> OpenAccountsDb(const std::string& dataDirOrUrl, bool readOnly) {
  if (PgPool::IsUrl(dataDirOrUrl)) return Db::ConnectPostgres(dataDirOrUrl);
  SettleJournal(AccountsDatabasePath(dataDirOrUrl));
  return std::make_unique<Db>(AccountsDatabasePath(dataDirOrUrl), readOnly);
}

std::unique_ptr<Db> OpenShardDb(const std::string& dataDirOrUrl, size_t shard, bool readOnly) {
  if (PgPool::IsUrl(dataDirOrUrl)) return Db::ConnectPostgres(dataDirOrUrl);
  SettleJournal(ShardDatabasePath(dataDirOrUrl, shard));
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
  // The accounts file is rarely written: each of its batches stays a commit of its own.
  StoreOptions accountOptions = options.store;
  accountOptions.journal = false;
  accounts_ = pg ? std::make_unique<Store>(pg, ledger::AccountsSchema())
                 : std::make_unique<Store>(AccountsDatabasePath(dataDir), ledger::AccountsSchema(), accountOptions);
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
  if (options_.flushEachCommit && options_.journal) {
    try {
      const JournalState state = ReadJournalState(*writer_);
      journal_ = std::make_unique<Journal>(Journal::PathFor(path_), state.id, options_.journalBytes);
      appliedRecord_ = lastRecord_ = ApplyJournal(*writer_, *journal_);
      // What the file holds now is made durable in it, so the journal can start again. A reader
      // beside the file may hold the checkpoint back (it then copies and flushes nothing), so
      // the WAL, which holds what was just run again, is flushed first.
      FlushFile(path_ + "-wal");
      writer_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
      journal_->Restart();
      committedRecord_ = durableRecord_ = appliedRecord_;
      // A transaction holds many batches' pages, and each batch's savepoint keeps the pages it
      // changes as they were before it: in memory (SQLite writes them to a file past 64 KiB).
      writer_->Exec("PRAGMA cache_size=-65536");
      writer_->Exec("PRAGMA temp_store=MEMORY");
    } catch (const JournalBusy& e) {
      Log(LogLevel::Warning, "%s; %s commits each batch itself", e.what(), path_.c_str());
      journal_.reset();
    } catch (const std::exception& e) {
      throw DbError("cannot use " + path + ": " + e.what());
    }
  }
  if (!journal_) {
    // Journaled before (and not closed since): what it acknowledged is applied first, or it
    // would be lost, or run later on a state it was not made on.
    try {
      ApplyJournalIfUnheld(path_);
    } catch (const std::exception& e) {
      throw DbError("cannot use " + path + ": " + e.what());
    }
  }
  if (options_.flushEachCommit) {
    walFd_ = ::open((path_ + "-wal").c_str(), O_RDWR | O_CLOEXEC);
    if (walFd_ < 0) {
      Log(LogLevel::Warning, "%s-wal cannot be opened (%s); each commit flushes itself", path_.c_str(), std::strerror(errno));
      writer_->Exec("PRAGMA synchronous=FULL");
    }
  }
  if (journal_) {
    std::lock_guard lock(liveStoresMutex);
    LiveStores()[path_] = this;
  }
  writerThread_ = std::thread([this] { journal_ ? JournalWriterLoop() : WriterLoop(); });
  if (journal_) readThread_ = std::thread([this] { DeferredReadLoop(); });
  for (size_t i = 0; i < options_.flushers; ++i) flusherThreads_.emplace_back([this] { AckLoop(); });
  checkpointThread_ = std::thread([this] { CheckpointLoop(); });
}

Store::Store(std::shared_ptr<PgPool> pool, const char* schema) : path_("postgresql"), pg_(std::move(pool)) {
  pg_->CreateSchema(schema);
}

Store::~Store() {
  if (pg_) return;
  if (journal_) {
    std::lock_guard lock(liveStoresMutex);
    LiveStores().erase(path_);
  }
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  if (writerThread_.joinable()) writerThread_.join();
  // Everything is committed now: the reads still waiting for a commit run, and are answered as
  // the flushers finish.
  {
    std::lock_guard lock(deferredMutex_);
    deferredStopping_ = true;
  }
  deferredCv_.notify_all();
  if (readThread_.joinable()) readThread_.join();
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
  struct stat wal {};
  ::stat((path_ + "-wal").c_str(), &wal);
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
  if (std::getenv("HILO_SERVER_STATS") && wal.st_size)
    Log(LogLevel::Info, "store %s: WAL of %lld KiB at stop", path_.c_str(), static_cast<long long>(wal.st_size / 1024));
  if (std::getenv("HILO_SERVER_STATS") && journal_ && journalStats_.commits)
    Log(LogLevel::Info,
        "store %s: %zu commits of %.0f us (%.1f batches each; %zu asked for by reads, %zu when idle); journal: %.0f bytes "
        "and %.1f us per batch, %zu restarts of %.0f us",
        path_.c_str(), journalStats_.commits, journalStats_.commitUs / double(journalStats_.commits),
        double(stats_.batches) / double(journalStats_.commits), journalStats_.asked, journalStats_.idle,
        stats_.batches ? double(journalStats_.recordBytes) / double(stats_.batches) : 0.0,
        stats_.batches ? journalStats_.appendUs / double(stats_.batches) : 0.0, journalStats_.restarts,
        journalStats_.restarts ? journalStats_.restartUs / double(journalStats_.restarts) : 0.0);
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
  auto nextPass = std::chrono::steady_clock::now() + kCheckpointPass;
  std::unique_lock lock(checkpointMutex_);
  while (!checkpointStopping_) {
    checkpointCv_.wait_until(lock, nextPass, [&] { return checkpointStopping_ || walSyncWanted_; });
    if (checkpointStopping_) break;
    walSyncWanted_ = false;
    const bool pass = std::chrono::steady_clock::now() >= nextPass;
    lock.unlock();
    if (journal_ && walFd_ >= 0) {
      // Once the WAL is flushed, every record committed before is durable in the file, and the
      // journal's half that holds them may be written over.
      const uint64_t committed = committedRecord_.load(std::memory_order_acquire);
      if (::fdatasync(walFd_) == 0) RaiseDurableRecord(committed);
    }
    if (pass) {
      nextPass = std::chrono::steady_clock::now() + kCheckpointPass;
      try {
        db->Exec("PRAGMA wal_checkpoint(PASSIVE)");
        if (dbFd >= 0) ::fdatasync(dbFd);
        if (++passes % kPassesPerClosingPass == 0) finishCheckpoint_ = true;
      } catch (const std::exception&) {
        // busy: the next round catches up
      }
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
    bool ok = (!journal_ && walFd_ < 0) || FlushLog();
    if (journal_) {
      // A record that may not be on the disk breaks the journal's chain: the records after it
      // would not be run again either. Until the writer has made everything durable in the
      // file itself, no flush counts.
      if (!ok) {
        uint64_t failed = journalFailedAt_.load(std::memory_order_acquire);
        while (failed < run->upTo && !journalFailedAt_.compare_exchange_weak(failed, run->upTo)) {
        }
      }
      if (journalFailedAt_.load(std::memory_order_acquire) > durableBatch_.load(std::memory_order_acquire)) ok = false;
    }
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
      // Before anyone hears of these: a read that follows an answer sees its change.
      answered_.store(upTo, std::memory_order_release);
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
  int rc = 0;
  if (journal_)
    rc = journal_->Flush() ? 0 : -1;
  else
    do rc = ::fdatasync(walFd_);
    while (rc != 0 && errno == EINTR);
  {
    std::lock_guard lock(ackMutex_);
    flushStats_.flushUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
    flushStats_.flushes++;
  }
  if (rc != 0 && !journal_) Log(LogLevel::Error, "flushing %s-wal failed: %s", path_.c_str(), std::strerror(errno));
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

void Store::HandToFlushers(uint64_t number, std::vector<Pending>& batch) {
  unflushedCommits_.fetch_add(1, std::memory_order_acq_rel);
  {
    std::lock_guard lock(ackMutex_);
    committed_.push_back(Committed{number, std::move(batch)});
    newestCommitted_ = number;
  }
  ackCv_.notify_one();
  batch = {};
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
    HandToFlushers(number, batch);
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
    // A read waiting for a commit does not wait for the flusher as well.
    auto commitWanted = [&] {
      return journal_ && commitWanted_.load(std::memory_order_acquire) > committedBatch_.load(std::memory_order_acquire);
    };
    if ((walFd_ < 0 && !journal_) || batch.size() >= options_.maxBatch || stopping_ || flusherFree() || commitWanted())
      return false;
    queueCv_.wait(lock, [&] { return !queue_.empty() || stopping_ || flusherFree() || commitWanted(); });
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

void Store::WaitCommitted(uint64_t target) {
  std::unique_lock lock(queueMutex_);
  uint64_t wanted = commitWanted_.load(std::memory_order_relaxed);
  while (wanted < target && !commitWanted_.compare_exchange_weak(wanted, target, std::memory_order_acq_rel)) {
  }
  queueCv_.notify_all();
  committedCv_.wait(lock, [&] { return writerDone_ || committedBatch_.load(std::memory_order_acquire) >= target; });
}

void Store::DeferRead(uint64_t target, std::unique_ptr<DeferredRead> read) {
  {
    std::lock_guard lock(deferredMutex_);
    if (!deferredStopping_) {
      deferred_.emplace_back(target, std::move(read));
      deferredCv_.notify_one();
      return;
    }
  }
  // Stopping: the writer has committed everything.
  read->Run(*this);
}

void Store::DeferredReadLoop() {
  pthread_setname_np(pthread_self(), "hilo-reads");
  std::vector<std::pair<uint64_t, std::unique_ptr<DeferredRead>>> reads;
  std::unique_lock lock(deferredMutex_);
  for (;;) {
    deferredCv_.wait(lock, [&] { return deferredStopping_ || !deferred_.empty(); });
    if (deferred_.empty()) return;  // stopping and drained
    reads.swap(deferred_);
    lock.unlock();
    // One commit serves every read that came meanwhile.
    uint64_t target = 0;
    for (const auto& [batch, read] : reads) target = std::max(target, batch);
    WaitCommitted(target);
    for (auto& [batch, read] : reads) {
      try {
        read->Run(*this);
      } catch (const std::exception& e) {
        Log(LogLevel::Error, "a read of %s failed: %s", path_.c_str(), e.what());
      }
    }
    reads.clear();  // outside the lock: a read dropped unanswered may answer its caller now
    lock.lock();
  }
}

void Store::JournalWriterLoop() {
  pthread_setname_np(pthread_self(), "hilo-writer");
  std::vector<Pending> batch;
  for (;;) {
    bool commit = false, idle = false;
    {
      std::unique_lock lock(queueMutex_);
      auto ready = [&] {
        return stopping_ || !queue_.empty() ||
               commitWanted_.load(std::memory_order_acquire) > committedBatch_.load(std::memory_order_acquire);
      };
      if (!inTransaction_) {
        queueCv_.wait(lock, ready);
      } else if (!queueCv_.wait_for(lock, options_.idleCommit, ready)) {
        // Idle: what was acknowledged reaches the file soon once the load stops (other
        // processes read the file).
        idle = true;
      }
      if (queue_.empty()) {
        if (!inTransaction_) {
          if (stopping_) break;
          // A read asked, but nothing is left uncommitted.
          committedBatch_.store(batchNumber_, std::memory_order_release);
          committedCv_.notify_all();
          continue;
        }
        commit = true;
      }
    }
    if (commit) {
      if (idle) journalStats_.idle++;
      else journalStats_.asked++;
      Commit(false);
      continue;
    }
    if (!inTransaction_ && !broken_) Begin();
    const uint64_t number = ++batchNumber_;
    written_.store(number, std::memory_order_release);
    RunJournaledBatch(batch);
    HandToFlushers(number, batch);
    const bool wanted = commitWanted_.load(std::memory_order_acquire) > committedBatch_.load(std::memory_order_acquire);
    if (wanted) journalStats_.asked++;
    if (journalFailedAt_.load(std::memory_order_acquire) > durableBatch_.load(std::memory_order_acquire)) {
      Commit(true);
    } else if (inTransaction_ && (wanted || finishCheckpoint_.load(std::memory_order_relaxed) ||
                                  std::chrono::steady_clock::now() - transactionStart_ >= options_.commitEvery)) {
      Commit(false);
    }
    // The half in use is half full: the other one must be durable in the file by the time it
    // is full, so the checkpoint thread flushes the WAL (again, after a commit that holds it).
    if (journal_->Used() > journal_->Capacity() / 2 &&
        journal_->LastOfOtherHalf() > durableRecord_.load(std::memory_order_acquire) &&
        journal_->LastOfOtherHalf() <= appliedRecord_ && !walSyncAsked_) {
      walSyncAsked_ = true;
      {
        std::lock_guard lock(checkpointMutex_);
        walSyncWanted_ = true;
      }
      checkpointCv_.notify_one();
    }
  }
  std::lock_guard lock(queueMutex_);
  writerDone_ = true;
  committedCv_.notify_all();
}

void Store::RaiseDurableRecord(uint64_t record) {
  uint64_t d = durableRecord_.load(std::memory_order_relaxed);
  while (d < record && !durableRecord_.compare_exchange_weak(d, record, std::memory_order_acq_rel)) {
  }
}

void Store::Begin() {
  writer_->Exec("BEGIN IMMEDIATE");
  inTransaction_ = true;
  transactionStart_ = std::chrono::steady_clock::now();
}

bool Store::Commit(bool durable) {
  auto t = std::chrono::steady_clock::now();
  bool ok = !broken_;
  if (ok && inTransaction_) {
    // Published first: a read that sees this commit waits for the flushes of its batches.
    visible_.store(batchNumber_, std::memory_order_release);
    try {
      if (lastRecord_ != appliedRecord_) WriteJournalState(*writer_, lastRecord_);
      writer_->Exec("COMMIT");
      inTransaction_ = false;
    } catch (const std::exception& e) {
      Log(LogLevel::Error, "committing %s failed (%s); running its journal again", path_.c_str(), e.what());
      ok = Recover();
      if (ok) {
        try {
          WriteJournalState(*writer_, lastRecord_);
          writer_->Exec("COMMIT");
          inTransaction_ = false;
        } catch (const std::exception& again) {
          Log(LogLevel::Error, "committing %s failed again (%s): it takes no more changes", path_.c_str(), again.what());
          ok = false;
        }
      }
    }
  }
  if (!ok) {
    // What was acknowledged stays in the journal for the next start; nothing more is taken.
    broken_ = true;
    if (!sqlite3_get_autocommit(writer_->Handle())) {
      try {
        writer_->Exec("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
    inTransaction_ = false;
  } else {
    appliedRecord_ = lastRecord_;
    committedRecord_.store(appliedRecord_, std::memory_order_release);
    walSyncAsked_ = false;  // a flush asked for before may have come before this commit
    if (walFd_ < 0) RaiseDurableRecord(appliedRecord_);  // each commit flushes the WAL itself
  }
  journalStats_.commitUs += Since(t);
  journalStats_.commits++;
  if (ok && durable) {
    // The journal starts again once all it holds is durable in the file: the WAL flushed.
    auto r = std::chrono::steady_clock::now();
    int rc = 0;
    if (walFd_ >= 0) {
      do rc = ::fdatasync(walFd_);
      while (rc != 0 && errno == EINTR);
    }
    if (rc == 0) {
      journal_->Restart();
      journalStats_.restarts++;
      durableBatch_.store(batchNumber_, std::memory_order_release);
      RaiseDurableRecord(appliedRecord_);
    } else {
      Log(LogLevel::Error, "flushing %s-wal failed: %s", path_.c_str(), std::strerror(errno));
      // A batch the file took without a record is not known to be on the disk: as after a
      // failed flush of the journal, no flush counts until the writer's next durable commit.
      uint64_t failed = journalFailedAt_.load(std::memory_order_acquire);
      while (failed < batchNumber_ && !journalFailedAt_.compare_exchange_weak(failed, batchNumber_)) {
      }
    }
    journalStats_.restartUs += Since(r);
  }
  {
    std::lock_guard lock(queueMutex_);
    committedBatch_.store(batchNumber_, std::memory_order_release);
  }
  committedCv_.notify_all();
  // The WAL is closed between transactions only.
  if (ok && finishCheckpoint_.exchange(false)) FinishCheckpoint();
  return ok;
}

bool Store::Recover() {
  ++recoveries_;
  if (!sqlite3_get_autocommit(writer_->Handle())) {
    try {
      writer_->Exec("ROLLBACK");
    } catch (const std::exception&) {
    }
  }
  inTransaction_ = false;
  try {
    Begin();
    journal_->ForEachAfter(appliedRecord_, [&](uint64_t, std::string_view statements) {
      StatementLog::Replay(*writer_, statements);
    });
    return true;
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "running the journal of %s again failed: %s", path_.c_str(), e.what());
    if (!sqlite3_get_autocommit(writer_->Handle())) {
      try {
        writer_->Exec("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
    inTransaction_ = false;
    return false;
  }
}

void Store::Undo(const char* rollbackTo, const char* release) {
  writer_->Record(nullptr);
  if (!sqlite3_get_autocommit(writer_->Handle())) {
    try {
      writer_->Exec(rollbackTo);
      writer_->Exec(release);
      return;
    } catch (const std::exception&) {
    }
  }
  // SQLite dropped the whole transaction: the batches before this one are run again, and so is
  // what this batch's units that succeeded wrote (the log holds it, up to the unit undone): they
  // are answered as done, and the record that holds them must describe the transaction.
  if (!Recover()) {
    broken_ = true;
    return;
  }
  try {
    if (!log_.Empty()) StatementLog::Replay(*writer_, log_.Bytes());
  } catch (const std::exception& e) {
    Log(LogLevel::Error, "running the batch of %s again failed: %s", path_.c_str(), e.what());
    broken_ = true;
  }
}

void Store::RunJournaledBatch(std::vector<Pending>& batch) {
  std::vector<WorkResult> results;
  bool ok = !broken_;
  auto t0 = std::chrono::steady_clock::now();
  log_.Clear();
  if (ok) {
    try {
      writer_->Exec("SAVEPOINT batch");
      writer_->Record(&log_);
      while (TakeQueued(batch))
        while (results.size() < batch.size()) results.push_back(batch[results.size()].Run(*writer_));
      writer_->Record(nullptr);
      writer_->Exec("RELEASE batch");
    } catch (const std::exception& e) {
      ok = false;
      Log(LogLevel::Warning, "a batch of %zu failed (%s); running it again one by one", batch.size(), e.what());
      log_.Clear();
      Undo("ROLLBACK TO batch", "RELEASE batch");
    }
  } else {
    while (TakeQueued(batch)) {
    }
  }
  stats_.workUs += Since(t0);
  results.resize(batch.size());
  if (!ok) {
    // Each unit alone, so one bad unit cannot take the others down with it.
    for (size_t i = 0; i < batch.size(); ++i) {
      if (broken_) {
        results[i] = ApiError{ErrorCode::InternalServerError, "storage failure"};
        continue;
      }
      const StatementLog::Mark mark = log_.Position();
      try {
        writer_->Exec("SAVEPOINT unit");
        writer_->Record(&log_);
        results[i] = batch[i].Run(*writer_);
        writer_->Record(nullptr);
        writer_->Exec("RELEASE unit");
      } catch (const std::exception& e) {
        Log(LogLevel::Error, "write failed: %s", e.what());
        log_.Truncate(mark);
        Undo("ROLLBACK TO unit", "RELEASE unit");
        results[i] = ApiError{ErrorCode::InternalServerError, "storage failure"};
      }
    }
  }
  // The batch's statements become one record; a batch that changed nothing needs none.
  auto t1 = std::chrono::steady_clock::now();
  if (!log_.Empty() && !broken_) {
    const uint64_t record = lastRecord_ + 1;
    journalStats_.recordBytes += log_.Bytes().size();
    if (journal_->Append(record, log_.Bytes(), durableRecord_.load(std::memory_order_acquire))) {
      lastRecord_ = record;
    } else {
      // No room (the other half is not durable in the file yet, which the checkpoint thread
      // was asked for), or the write failed: the file itself takes this batch, durably, now.
      // It is in no record, so it takes no number: the next record follows on from the last
      // one, also when the journal cannot start again after this commit (the WAL's flush
      // failed). Should the commit fail and the journal be run again instead, this batch is
      // gone with the transaction: it fails.
      const size_t recoveries = recoveries_;
      if (!Commit(true) || recoveries_ != recoveries) {
        for (auto& r : results) r = ApiError{ErrorCode::InternalServerError, "storage failure"};
      }
    }
  }
  if (broken_) {
    // Nothing of this batch is journaled, nor will it be committed.
    for (auto& r : results) r = ApiError{ErrorCode::InternalServerError, "storage failure"};
  }
  log_.Clear();
  journalStats_.appendUs += Since(t1);
  for (size_t i = 0; i < batch.size(); ++i) batch[i].result = std::move(results[i]);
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

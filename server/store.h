#pragma once
// Durable storage. A data folder holds one accounts file (players, devices, e-mail sign-ins,
// payout forms: rarely written) and several player shards; a player's balances, ledger and
// purchases all live in the shard its id hashes to, so every per-player transaction stays in one
// file. Each file is a Store: one writer thread owns its only writing connection and commits
// whatever work is queued in one transaction (group commit). The shards' flushes overlap, which
// is what lifts the rate of durable changes: one file is bound by one flush at a time.
// Flushing is pipelined: the writer's commit only writes the log (WAL), and a flusher thread
// makes it durable with one fdatasync for every commit written since its last, then answers
// their callers. So the writer runs the next batch while the disk flushes the last (and holds
// that batch open until the flusher is free, so each flush carries one commit of everything that
// came meanwhile), and each caller is still answered only after its change reached the disk.
// Reads use a small pool of read-only connections per file, which in WAL mode see every commit;
// a read's answer is held back until everything it could see is flushed, so no answer ever shows
// a change that a crash could take back.
//
// A player shard goes further (StoreOptions::journal): its writer keeps one transaction open
// across many batches, each batch a savepoint in it, and makes a batch durable by appending the
// statements it ran to a redo journal beside the file (server/journal.h); the flusher flushes
// that journal instead of the WAL. SQLite itself commits only now and then (every commitEvery,
// when the writer is idle, at stop, and at once when a read needs it), so a page that every
// batch changes is written once per commit instead of once per batch. Reads on the read-only
// connections see only what SQLite committed: before one runs, the writer commits whatever holds
// a change already acknowledged. Read waits for that; ReadThen, for threads that must not wait,
// has the read run once the commit is made; ReadCommitted, for a lookup the writer checks again,
// reads what is committed without asking. On open, the journal's records that the file does not
// hold yet are run again first.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <type_traits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/db.h"
#include "server/errors.h"
#include "server/journal.h"
#include "server/pg_store.h"

namespace hilo::server {

struct StoreOptions {
  size_t maxBatch = 256;
  // Flushes of one file that may run at once: each later fdatasync also covers the writes before
  // it, so a change may wait for about one flush instead of the rest of another one first. More
  // make smaller commits (more CPU per change); on a disk that flushes in ~0.15 ms, two gave no
  // more changes a second than one.
  size_t flushers = 1;
  size_t readers = 8;
  // Each commit flushed to the disk before it is acknowledged. Off, a commit still survives the
  // process being killed (it is in the operating system's hands), but not a power loss.
  bool flushEachCommit = true;
  // With flushEachCommit: each batch is made durable in a redo journal and SQLite commits only
  // now and then (see above). Off, every batch is its own commit, flushed in the WAL.
  bool journal = true;
  size_t journalBytes = 4 << 20;  // made once; its two halves are written in turn
  std::chrono::milliseconds commitEvery{50};  // at the latest, under a steady load
  std::chrono::milliseconds idleCommit{2};    // once no work came for this long
};

// The outcome of one unit of work: empty when it succeeded.
using WorkResult = std::optional<ApiError>;

class Store {
 public:
  // A unit of work runs on the writer thread inside the group transaction. It must check before it
  // writes (a refusal returns an error and writes nothing), and it may run twice: when anything in
  // the batch fails unexpectedly the batch is rolled back and each unit is run alone.
  using Work = std::function<WorkResult(Db&)>;
  using Thunk = WorkResult (*)(void* context, Db& db);

  // `schema` creates the file's tables when missing.
  Store(const std::string& path, const char* schema, StoreOptions options);
  // The same contract over a PostgreSQL pool (server/pg_store.h): no writer thread, each change
  // its own transaction; several Stores may share one pool.
  Store(std::shared_ptr<PgPool> pool, const char* schema);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Blocks until the work is committed (or refused). `fn(Db&) -> WorkResult` stays the caller's:
  // nothing is copied or allocated per change.
  template <class F>
  [[nodiscard]] WorkResult Write(F&& fn) {
    using Fn = std::remove_reference_t<F>;
    return WriteThunk([](void* ctx, Db& db) -> WorkResult { return (*static_cast<Fn*>(ctx))(db); },
                      const_cast<void*>(static_cast<const void*>(&fn)));
  }
  [[nodiscard]] WorkResult WriteThunk(Thunk thunk, void* context);

  // A change whose caller does not wait: Run is the unit of work (as for Write), and Done gets
  // its outcome once the commit that holds it is on the disk (or it was refused), on a thread of
  // the store's. Done must be quick and must not write to this store.
  struct Unit {
    virtual ~Unit() = default;
    virtual WorkResult Run(Db& db) = 0;
    virtual void Done(WorkResult result) = 0;
  };
  // Queues the unit and returns at once. On PostgreSQL, which has no writer thread, the unit runs
  // and is done on the calling thread before this returns.
  void WriteThen(std::unique_ptr<Unit> unit);
  // True when WriteThen returns before the commit (the embedded engine).
  bool WritesInBackground() const { return !pg_; }

  // Runs `fn` on a read-only connection of the pool; returns once all it could see is flushed.
  template <class F>
  auto Read(F&& fn) {
    auto result = ReadUnflushed(std::forward<F>(fn));
    WaitFlushed(Visible());
    return result;
  }

  // Runs `fn` on a read-only connection and hands its result to `then` once all it could see is
  // flushed, without blocking the calling thread: for callers that must not wait (`then` must be
  // quick). When everything acknowledged is committed already, `fn` runs now and `then` runs at
  // once or on the flusher's thread. Otherwise (a journaled store holding acknowledged changes
  // that SQLite has not committed yet) the writer is asked to commit, and `fn` runs on the
  // store's read thread once it has: so `fn` must own what it uses. A `fn` that throws is logged
  // there and `then` is dropped unanswered.
  template <class F, class Then>
  void ReadThen(F&& fn, Then then) {
    uint64_t target = 0;
    if (!CommitNeeded(target)) {
      ReadNow(fn, then);
      return;
    }
    DeferRead(target, std::make_unique<ReadAfterCommit<std::decay_t<F>, Then>>(std::forward<F>(fn), std::move(then)));
  }

  // Runs `fn` on a read-only connection and returns at once: what it sees may not be on the disk
  // yet, so nothing of it may be answered before WhenFlushed. It sees every change acknowledged
  // before the call (a journaled store commits them first).
  template <class F>
  auto ReadUnflushed(F&& fn) {
    SeeAcknowledged();
    auto lease = AcquireReader();
    return fn(*lease.db);
  }

  // Runs `fn` on a read-only connection at once, without having the writer commit first: on a
  // journaled store it sees only what SQLite has committed, which may lack the changes
  // acknowledged since the last commit (up to commitEvery under load, idleCommit otherwise). For
  // a lookup whose miss costs nothing because the writer looks again. As with ReadUnflushed,
  // nothing it sees may be answered before WhenFlushed.
  template <class F>
  auto ReadCommitted(F&& fn) {
    auto lease = AcquireReader();
    return fn(*lease.db);
  }

  // Journaled stores: returns once SQLite's committed state holds every change acknowledged
  // before the call, asking the writer to commit when it does not. At once for other stores.
  void SeeAcknowledged() {
    uint64_t target = 0;
    if (CommitNeeded(target)) WaitCommitted(target);
  }

  // Runs `fn` once every commit made so far is flushed: at once when none is pending, else on the
  // flusher's thread (`fn` must be quick).
  void WhenFlushed(std::function<void()> fn) { AfterFlush(Written(), std::move(fn)); }

  const std::string& Path() const { return path_; }

  // PostgreSQL only: the next Write on this thread changes this player's rows and is serialised
  // with the player's other changes on every instance (Storage::ForPlayer sets it).
  void LockNextWriteFor(std::string_view playerId);

 private:
  // A caller waiting for its commit sleeps on a futex: libstdc++'s semaphore spins in
  // sched_yield first, which under load cost more CPU than the commit itself.
  struct Waiter {
    WorkResult result;
    std::atomic<uint32_t> done{0};
    void Wait();
    void Wake();
  };
  // A queued change: a caller waiting on `waiter`, or (waiter null) a Unit in `context`, owned.
  struct Pending {
    Thunk thunk;
    void* context;
    Waiter* waiter;
    WorkResult result;
    WorkResult Run(Db& db) const { return thunk(context, db); }
  };
  // A read that waits for a commit (ReadThen), run on the read thread once it is committed.
  struct DeferredRead {
    virtual ~DeferredRead() = default;
    virtual void Run(Store& store) = 0;
  };
  template <class F, class Then>
  struct ReadAfterCommit final : DeferredRead {
    F fn;
    Then then;
    template <class G>
    ReadAfterCommit(G&& g, Then t) : fn(std::forward<G>(g)), then(std::move(t)) {}
    void Run(Store& store) override { store.ReadNow(fn, then); }
  };
  template <class F, class Then>
  void ReadNow(F& fn, Then& then) {
    auto result = [&] {
      auto lease = AcquireReader();
      return fn(*lease.db);
    }();
    AfterFlush(Visible(), [then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
  }
  // True when SQLite's committed state may lack an acknowledged change; `target` is then the
  // batch that a commit must reach.
  bool CommitNeeded(uint64_t& target) const {
    if (!journal_) return false;
    target = answered_.load(std::memory_order_acquire);
    return committedBatch_.load(std::memory_order_acquire) < target;
  }
  // Asks the writer to commit up to `target` and waits until it has (or has stopped).
  void WaitCommitted(uint64_t target);
  void DeferRead(uint64_t target, std::unique_ptr<DeferredRead> read);
  void DeferredReadLoop();

  bool Enqueue(Pending pending);
  static void Finish(Pending& pending);
  struct Lease {
    Store* store;
    std::unique_ptr<Db> db;
    Lease(Store* s, std::unique_ptr<Db> d) : store(s), db(std::move(d)) {}
    Lease(Lease&&) = default;
    ~Lease();
  };

  // Batches are numbered; a batch's number is published before its commit can be seen.
  uint64_t Written() const { return written_.load(std::memory_order_acquire); }
  // The newest batch a read-only connection may see: with a journal, the newest committed to
  // SQLite (published before that commit can be seen).
  uint64_t Visible() const { return journal_ ? visible_.load(std::memory_order_acquire) : Written(); }
  bool Flushed(uint64_t batch) const { return flushed_.load(std::memory_order_acquire) >= batch; }
  void WaitFlushed(uint64_t batch);
  void AfterFlush(uint64_t batch, std::function<void()> fn);
  // One fdatasync of the WAL (every commit written before it is then on the disk); false when it
  // failed.
  bool FlushLog();
  // Answers, in order, every commit whose flushes have all returned.
  void AnswerFlushed();

  void WriterLoop();
  // Gives a batch just run (written, not yet flushed) to the flushers, who answer its callers.
  void HandToFlushers(uint64_t number, std::vector<Pending>& batch);
  void JournalWriterLoop();
  // The journaled writer's steps (writer thread only).
  void RunJournaledBatch(std::vector<Pending>& batch);
  void Begin();
  // Commits the open transaction with the last record it holds; `durable` also flushes the
  // WAL, after which the journal may start again. False when the store is broken.
  bool Commit(bool durable);
  // After SQLite dropped the open transaction (an I/O error, a full disk): a new one with the
  // journal's uncommitted records run again. False when that failed too.
  bool Recover();
  // Undoes the savepoint `name` (and releases it); recovers when the transaction is gone.
  void Undo(const char* rollbackTo, const char* release);
  void AckLoop();
  void CheckpointLoop();
  void FinishCheckpoint();
  void RunBatch(std::vector<Pending>& batch);
  // Moves queued work into the batch; false when the batch should be committed now.
  bool TakeQueued(std::vector<Pending>& batch);
  Lease AcquireReader();

  std::string path_;
  StoreOptions options_;
  std::shared_ptr<PgPool> pg_;
  std::unique_ptr<Db> writer_;

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::thread writerThread_;

  // Flushing and answering the callers is left to threads of their own (options_.flushers), so
  // the writer starts the next batch at once. Callers are answered in commit order, each only
  // once the flush that covers it returned.
  struct Committed {
    uint64_t number;
    std::vector<Pending> batch;
  };
  struct FlushRun {
    uint64_t upTo;  // covers every commit up to this number
    bool done = false, ok = true;
  };
  std::mutex ackMutex_;
  std::condition_variable ackCv_;
  std::deque<Committed> committed_;  // not yet answered, oldest first
  std::deque<FlushRun> flushRuns_;   // started, oldest first
  uint64_t newestCommitted_ = 0, newestFlushStarted_ = 0;
  bool ackStopping_ = false;
  std::vector<std::thread> flusherThreads_;
  std::mutex answerMutex_;  // one thread answers at a time, so answers go out in commit order
  int walFd_ = -1;  // the WAL, when this store flushes each commit itself
  uint64_t batchNumber_ = 0;  // writer thread only
  std::atomic<uint64_t> written_{0}, flushed_{0};
  // Commits handed to the flushers whose flush has not returned; the writer holds its batch open
  // while there are options_.flushers of them.
  std::atomic<size_t> unflushedCommits_{0};
  std::condition_variable flushedCv_;  // with ackMutex_
  std::deque<std::pair<uint64_t, std::function<void()>>> afterFlush_;  // with ackMutex_

  // The WAL is copied back into the database beside the writer, never inside a commit. Under a
  // steady load that copy never catches up with the writer, the WAL only grows, and every commit
  // then extends the file: its flush must also journal the new size, which made commits several
  // times slower than flushes in place. So every few passes the writer copies the few frames left
  // between two batches; the next commit then starts the WAL again from its beginning and
  // overwrites what is already on disk. That closing pass holds the writer up (it flushes the
  // database file), so it comes after every fourth pass only: the WAL holds about a second of
  // commits at most.
  static constexpr std::chrono::milliseconds kCheckpointPass{250};
  static constexpr uint64_t kPassesPerClosingPass = 4;
  std::atomic<bool> finishCheckpoint_{false};
  std::mutex checkpointMutex_;
  std::condition_variable checkpointCv_;
  bool checkpointStopping_ = false;
  std::thread checkpointThread_;

  struct Stats {
    size_t batches = 0, units = 0, checkpoints = 0;
    double workUs = 0, commitUs = 0, ackUs = 0, checkpointUs = 0;
  } stats_;  // writer thread only
  struct FlushStats {
    size_t flushes = 0;
    double flushUs = 0;
  } flushStats_;  // with ackMutex_

  std::mutex readerMutex_;
  std::vector<std::unique_ptr<Db>> idleReaders_;

  // The journaled writer (StoreOptions::journal).
  std::unique_ptr<Journal> journal_;
  StatementLog log_;            // the statements of the batch being run; writer thread only
  bool inTransaction_ = false;  // writer thread only
  bool broken_ = false;         // a commit and its recovery failed; writer thread only
  size_t recoveries_ = 0;       // Recover() calls; writer thread only
  std::chrono::steady_clock::time_point transactionStart_;
  uint64_t lastRecord_ = 0, appliedRecord_ = 0;  // in the journal / committed; writer thread only
  std::atomic<uint64_t> visible_{0}, committedBatch_{0};
  std::atomic<uint64_t> answered_{0};       // batches whose callers have been (or are being) answered
  std::atomic<uint64_t> commitWanted_{0};   // a read waits for the batches up to this to be committed
  // The newest batch durable in the file itself (its WAL flushed), and the newest one whose
  // journal flush failed: while that one is not durable, no flush is taken as success.
  std::atomic<uint64_t> durableBatch_{0}, journalFailedAt_{0};
  // The newest journal record committed to SQLite, and the newest durable there (the WAL
  // flushed after its commit): a half of the journal is written over only up to that.
  std::atomic<uint64_t> committedRecord_{0}, durableRecord_{0};
  void RaiseDurableRecord(uint64_t record);
  bool walSyncWanted_ = false;  // with checkpointMutex_
  bool walSyncAsked_ = false;   // writer thread only
  std::condition_variable committedCv_;     // with queueMutex_
  bool writerDone_ = false;                 // with queueMutex_
  // Reads waiting for a commit (ReadThen), with the batch each must see; run in turn by
  // readThread_ (journaled stores only).
  std::mutex deferredMutex_;
  std::condition_variable deferredCv_;
  std::vector<std::pair<uint64_t, std::unique_ptr<DeferredRead>>> deferred_;
  bool deferredStopping_ = false;
  std::thread readThread_;
  struct JournalStats {
    size_t commits = 0, recordBytes = 0, restarts = 0, asked = 0, idle = 0;
    double appendUs = 0, commitUs = 0, restartUs = 0;
  } journalStats_;  // writer thread only
};

// Sets the process's allocator to keep freed memory rather than trim it on every free. A setting of
// the whole process: a server's main calls it, while a process that only embeds the server (the
// game, whose window returns large blocks as they are freed) keeps its own.
void KeepFreedMemory();

// Sets the durability pragmas and creates the tables of `schema` when missing.
void PrepareSchema(Db& db, const char* schema, bool flushEachCommit = true);

struct StorageOptions {
  // postgresql://… keeps everything in that PostgreSQL database instead of the data folder's
  // files; "" = the embedded SQLite engine.
  std::string database;
  size_t databaseConnections = 64;  // per server instance
  // Player shards of a new data folder. An existing folder keeps the count it was made with (it is
  // recorded in its accounts file): changing it would send players to the wrong file.
  size_t shards = 2;
  StoreOptions store;
};

// The files of one data folder, or one PostgreSQL database (one shard: a distributed engine
// underneath spreads the players' rows itself). Folders made by the earlier single-file layout (hilo.db) are not
// read: nothing had shipped with it, so there is nothing to migrate.
class Storage {
 public:
  Storage(const std::string& dataDir, StorageOptions options);
  Store& Accounts() {
    accounts_->LockNextWriteFor({});
    return *accounts_;
  }
  // Session tickets: written at every sign-in, so not flushed per commit. A power loss may forget
  // the last sessions; their clients sign in again.
  Store& Sessions() {
    sessions_->LockNextWriteFor({});
    return *sessions_;
  }
  Store& ForPlayer(std::string_view playerId) {
    Store& s = *shards_[ShardOf(playerId, shards_.size())];
    s.LockNextWriteFor(playerId);
    return s;
  }
  size_t ShardCount() const { return shards_.size(); }
  // True when writes are queued to writer threads (the embedded engine), so a caller need not wait.
  bool WritesInBackground() const { return shards_.front()->WritesInBackground(); }

  static size_t ShardOf(std::string_view playerId, size_t shards);

 private:
  std::unique_ptr<Store> accounts_;
  std::unique_ptr<Store> sessions_;
  std::vector<std::unique_ptr<Store>> shards_;
};

// File names inside a data folder.
std::string AccountsDatabasePath(const std::string& dataDir);
std::string SessionsDatabasePath(const std::string& dataDir);
std::string ShardDatabasePath(const std::string& dataDir, size_t shard);
// The files of a data folder or, for a postgresql:// URL in its place, that database (one shard).
std::unique_ptr<Db> OpenAccountsDb(const std::string& dataDirOrUrl, bool readOnly);
std::unique_ptr<Db> OpenShardDb(const std::string& dataDirOrUrl, size_t shard, bool readOnly);
// The shard count recorded in a data folder (read-only; throws when the folder has no accounts file);
// 1 for a PostgreSQL URL.
size_t RecordedShardCount(const std::string& dataDir);
// Every shard file of a data folder.
std::vector<std::string> ShardDatabasePaths(const std::string& dataDir);
// The file that holds a player's balances, ledger and purchases.
std::string PlayerDatabasePath(const std::string& dataDir, std::string_view playerId);

}  // namespace hilo::server

#pragma once
// The SQLite engine of the Store contract (server/store.h): one database file in WAL mode. One
// writer thread owns the file's only writing connection and commits whatever work is queued in
// one transaction (group commit). The commit only writes the WAL; a flusher thread makes it
// durable with one fdatasync for every commit written since its last, then answers their
// callers. So the writer runs the next batch while the disk flushes the last (and holds that batch
// open until the flusher is free, so each flush carries one commit of everything that came
// meanwhile), and each caller is answered only after its change reached the disk. Reads use a
// small pool of read-only connections, which in WAL mode see every commit; a read's answer is
// held back until everything it could see is flushed. SQLite's WAL is the only log.
//
// A commit that fails (a full disk, an I/O error) changes nothing: its callers are answered
// ServiceUnavailable and the store reports the fault (Fault()) until a later commit reaches the
// disk; while faulted and idle the writer tries a small commit of its own every second, so the
// store heals without a restart once the disk does. A failed flush of the WAL leaves the commits
// after it in doubt (a crash would drop the WAL from the failed frames on): none counts as
// durable until a truncating checkpoint has copied the WAL into the file and flushed it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/sqlite_db.h"
#include "server/store.h"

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
};

// Sets the durability pragmas and creates the tables of `schema` when missing.
void PrepareSchema(SqliteDb& db, const char* schema, bool flushEachCommit = true);

// Sets the process's allocator to keep freed memory rather than trim it on every free. A setting of
// the whole process: a server's main calls it, while a process that only embeds the server (the
// game, whose window returns large blocks as they are freed) keeps its own.
void KeepFreedMemory();

class SqliteStore final : public Store {
 public:
  // `schema` creates the file's tables when missing.
  SqliteStore(const std::string& path, const char* schema, StoreOptions options);
  ~SqliteStore() override;

  WorkResult WriteThunk(Thunk thunk, void* context) override;
  void WriteThen(std::unique_ptr<Unit> unit) override;
  bool WritesInBackground() const override { return true; }
  const std::string& Path() const override { return path_; }
  std::optional<std::string> Fault() override;
  void LockNextWriteFor(std::string_view) override {}
  StoreFigures Figures() override;

 protected:
  std::unique_ptr<Db> AcquireReader() override;
  void ReleaseReader(std::unique_ptr<Db> db) override;
  uint64_t Seen() const override { return written_.load(std::memory_order_acquire); }
  void WaitDurable(uint64_t mark) override;
  void AfterDurable(uint64_t mark, std::function<void(const WorkResult&)> fn) override;

 private:
  // A caller waiting for its commit sleeps on a futex: libstdc++'s semaphore spins in
  // sched_yield first, which under load cost more CPU than the commit itself.
  struct Waiter {
    WorkResult result;
    std::atomic<uint32_t> done{0};
    void Wait();
    void Wake();
  };
  // A queued change: a caller waiting on `waiter`, or (waiter null) a Unit in `context`, owned;
  // neither for the store's own probe of the disk.
  struct Pending {
    Thunk thunk;
    void* context;
    Waiter* waiter;
    WorkResult result;
    WorkResult Run(Db& db) const { return thunk(context, db); }
  };

  bool Enqueue(Pending pending);
  static void Finish(Pending& pending);

  void WriterLoop();
  // Runs a batch in one transaction; false when it could not be committed (a storage fault).
  bool RunBatch(std::vector<Pending>& batch);
  // Moves queued work into the batch; false when the batch should be committed now.
  bool TakeQueued(std::vector<Pending>& batch);
  // Gives a batch just run (written, not yet flushed) to the flushers, who answer its callers.
  void HandToFlushers(uint64_t number, bool committed, std::vector<Pending>& batch);
  void AckLoop();
  // One fdatasync of the WAL (every commit written before it is then on the disk): 0, or the
  // errno it failed with.
  int FlushLog();
  // Answers, in order, every commit whose flushes have all returned.
  void AnswerFlushed();
  // Copies the WAL into the database file, flushes it and starts the WAL again; true when all of
  // it was copied. Writer thread only, between transactions.
  bool TruncateLog();
  void CheckpointLoop();
  void SetFault(uint64_t batch, std::string cause);

  std::string path_;
  StoreOptions options_;
  std::unique_ptr<SqliteDb> writer_;

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::thread writerThread_;

  // Callers are answered in commit order, each only once the flush that covers it returned.
  struct Committed {
    uint64_t number;
    bool committed;  // false: the transaction failed, its callers already hold their errors
    std::vector<Pending> batch;
  };
  struct FlushRun {
    uint64_t upTo;  // covers every commit up to this number
    bool done = false, ok = true;
    int error = 0;  // the flush's errno when it failed
  };
  std::mutex ackMutex_;
  std::condition_variable ackCv_;
  std::deque<Committed> committed_;  // not yet answered, oldest first
  std::deque<FlushRun> flushRuns_;   // started, oldest first
  uint64_t newestCommitted_ = 0, newestFlushStarted_ = 0;
  bool ackStopping_ = false;
  std::vector<std::thread> flusherThreads_;
  std::mutex answerMutex_;  // one thread answers at a time, so answers go out in commit order
  int walFd_ = -1;          // the WAL, when this store flushes each commit itself
  int dbFd_ = -1;           // the database file, flushed by the writer's closing pass
  uint64_t batchNumber_ = 0;  // writer thread only
  // Batches are numbered; a batch's number is published before its commit can be seen.
  std::atomic<uint64_t> written_{0};
  // Every batch up to `settled_` has had its flush; those up to `durable_` are on the disk.
  uint64_t settled_ = 0, durable_ = 0;  // with ackMutex_
  uint64_t answered_ = 0;  // settled, and their callers told: a read up to it is answered at once; with ackMutex_
  // Commits handed to the flushers whose flush has not returned; the writer holds its batch open
  // while there are options_.flushers of them.
  std::atomic<size_t> unflushedCommits_{0};
  std::condition_variable flushedCv_;  // with ackMutex_
  std::deque<std::pair<uint64_t, std::function<void(const WorkResult&)>>> afterFlush_;  // with ackMutex_
  // A flush of the WAL failed for a batch up to `flushFailedAt_`; a truncating checkpoint made
  // every batch up to `healedAt_` durable in the file itself.
  std::atomic<uint64_t> flushFailedAt_{0}, healedAt_{0};

  mutable std::mutex faultMutex_;
  std::optional<std::string> fault_;  // with faultMutex_
  uint64_t faultAt_ = 0;              // the batch that met it; with faultMutex_
  std::atomic<bool> faulted_{false};

  // The WAL is copied back into the database beside the writer, never inside a commit. Under a
  // steady load that copy never catches up with the writer, the WAL only grows, and every commit
  // then extends the file: its flush must also journal the new size, which made commits several
  // times slower than flushes in place. So every few passes the writer copies the few frames left
  // between two batches; the next commit then starts the WAL again from its beginning and
  // overwrites what is already on disk.
  static constexpr std::chrono::milliseconds kCheckpointPass{100};
  static constexpr int kBusyMs = 5000;  // the writer's busy timeout, as SqliteDb sets it
  // No work this long, and a WAL longer than this: it is copied back and truncated.
  static constexpr std::chrono::milliseconds kIdle{100};
  static constexpr long long kTruncateAbove = 1 << 20;
  static constexpr int64_t kRestartBytes = 32 << 20;
  int64_t pageBytes_ = 4096;
  std::atomic<bool> finishCheckpoint_{false};
  std::mutex checkpointMutex_;
  std::condition_variable checkpointCv_;
  bool checkpointStopping_ = false;
  std::thread checkpointThread_;
  // The writer's closing pass between two batches; true when it copied the whole WAL.
  bool FinishCheckpoint();
  // Before a commit: waits for the flush of the file a closing pass asked for.
  void AwaitDatabaseFlush();
  std::atomic<bool> dbSyncing_{false};
  std::atomic<int> dbSyncError_{0};  // set with queueMutex_ held
  bool dbSyncWanted_ = false;  // with checkpointMutex_

  struct Stats {
    size_t batches = 0, units = 0, checkpoints = 0, checkpointsBusy = 0;
    double workUs = 0, commitUs = 0, checkpointUs = 0, closingCopyUs = 0;
    size_t restarts = 0;
    int lastFrames = 0, maxFrames = 0;
  } stats_;  // writer thread only
  struct PassStats {
    size_t passes = 0;
    double copyUs = 0, syncUs = 0, behind = 0;
  } passStats_;  // the checkpoint thread only
  struct FlushStats {
    size_t flushes = 0;
    double flushUs = 0;
  } flushStats_;  // with ackMutex_
  std::atomic<uint64_t> commitsDone_{0}, changesDone_{0};  // for Figures(), from any thread

  std::mutex readerMutex_;
  std::vector<std::unique_ptr<Db>> idleReaders_;
};

}  // namespace hilo::server

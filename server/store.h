#pragma once
// Durable storage. One writer thread owns the only writing connection and commits whatever work
// is queued in one transaction (group commit); each caller is answered only after the commit that
// holds its change reached the disk. Reads use a small pool of read-only connections, which in
// WAL mode see every acknowledged commit.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <semaphore>
#include <type_traits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/db.h"
#include "server/errors.h"

namespace hilo::server {

struct StoreOptions {
  size_t maxBatch = 256;
  size_t readers = 8;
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

  Store(const std::string& path, StoreOptions options);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Blocks until the work is committed (or refused). `fn(Db&) -> WorkResult` stays the caller's:
  // nothing is copied or allocated per change.
  template <class F>
  WorkResult Write(F&& fn) {
    using Fn = std::remove_reference_t<F>;
    return WriteThunk([](void* ctx, Db& db) -> WorkResult { return (*static_cast<Fn*>(ctx))(db); },
                      const_cast<void*>(static_cast<const void*>(&fn)));
  }
  WorkResult WriteThunk(Thunk thunk, void* context);

  // Runs `fn` on a read-only connection of the pool.
  template <class F>
  auto Read(F&& fn) {
    auto lease = AcquireReader();
    return fn(*lease.db);
  }

  const std::string& Path() const { return path_; }

 private:
  struct Waiter {
    WorkResult result;
    std::binary_semaphore done{0};
  };
  struct Pending {
    Thunk thunk;
    void* context;
    Waiter* waiter;
    WorkResult Run(Db& db) const { return thunk(context, db); }
  };
  struct Lease {
    Store* store;
    std::unique_ptr<Db> db;
    Lease(Store* s, std::unique_ptr<Db> d) : store(s), db(std::move(d)) {}
    Lease(Lease&&) = default;
    ~Lease();
  };

  void WriterLoop();
  void AckLoop();
  void CheckpointLoop();
  void RunBatch(std::vector<Pending>& batch);
  Lease AcquireReader();

  std::string path_;
  StoreOptions options_;
  std::unique_ptr<Db> writer_;

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  std::thread writerThread_;

  // Waking the callers is left to a thread of its own, so the writer starts the next batch at once.
  std::mutex ackMutex_;
  std::condition_variable ackCv_;
  std::deque<std::vector<Pending>> ackQueue_;
  bool ackStopping_ = false;
  std::thread ackThread_;

  // The WAL is copied back into the database beside the writer, never inside a commit.
  std::mutex checkpointMutex_;
  std::condition_variable checkpointCv_;
  bool checkpointStopping_ = false;
  std::thread checkpointThread_;

  struct Stats {
    size_t batches = 0, units = 0;
    double workUs = 0, commitUs = 0, ackUs = 0;
  } stats_;  // writer thread only

  std::mutex readerMutex_;
  std::vector<std::unique_ptr<Db>> idleReaders_;
};

// Creates the tables when missing and sets the durability pragmas.
void PrepareSchema(Db& db);

}  // namespace hilo::server

#pragma once
// The contract of durable storage, one implementation per engine: SqliteStore (server/
// sqlite_store.h: one file, a writer thread with group commit) and PgStore (server/pg_store.h: a
// pool of connections, each change its own transaction). Storage (server/storage.h) holds the
// stores of a data folder or a database. A caller is told a change succeeded only once the engine
// has made it durable, and a read is answered only with changes that are durable.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "server/db.h"
#include "server/errors.h"

namespace hilo::server {

// The outcome of one unit of work: empty when it succeeded.
using WorkResult = std::optional<ApiError>;

// A store's running figures, for /metrics; zero where an engine keeps none.
struct StoreFigures {
  uint64_t commits = 0, changes = 0;  // transactions committed (a group commit is one) and the changes in them
  uint64_t flushes = 0;
  double flushSeconds = 0;  // spent in the flushes, all told
  size_t queued = 0;        // changes waiting for the writer now
};

class Store {
 public:
  // A unit of work runs inside a transaction. It must check before it writes (a refusal returns
  // an error and writes nothing), and it may run more than once: an engine may roll it back and
  // run it again (alone, or after a conflict).
  using Thunk = WorkResult (*)(void* context, Db& db);

  virtual ~Store() = default;

  // Blocks until the work is committed and durable (or refused). `fn(Db&) -> WorkResult` stays
  // the caller's: nothing is copied or allocated per change.
  template <class F>
  [[nodiscard]] WorkResult Write(F&& fn) {
    using Fn = std::remove_reference_t<F>;
    return WriteThunk([](void* ctx, Db& db) -> WorkResult { return (*static_cast<Fn*>(ctx))(db); },
                      const_cast<void*>(static_cast<const void*>(&fn)));
  }
  [[nodiscard]] virtual WorkResult WriteThunk(Thunk thunk, void* context) = 0;

  // A unit that is a single statement whose own effect is atomic (a function call that takes its
  // locks itself): an engine that pays a round trip per statement may run it outside any
  // transaction of its own. Others run it as any unit.
  template <class F>
  [[nodiscard]] WorkResult WriteOneStatement(F&& fn) {
    using Fn = std::remove_reference_t<F>;
    return WriteOneStatementThunk([](void* ctx, Db& db) -> WorkResult { return (*static_cast<Fn*>(ctx))(db); },
                                  const_cast<void*>(static_cast<const void*>(&fn)));
  }
  [[nodiscard]] virtual WorkResult WriteOneStatementThunk(Thunk thunk, void* context) { return WriteThunk(thunk, context); }

  // A change whose caller does not wait: Run is the unit of work (as for Write), and Done gets
  // its outcome once it is durable (or it was refused), possibly on a thread of the store's.
  // Done must be quick and must not write to this store.
  struct Unit {
    virtual ~Unit() = default;
    virtual WorkResult Run(Db& db) = 0;
    virtual void Done(WorkResult result) = 0;
  };
  // Queues the unit; an engine without a writer thread runs it on the calling thread.
  virtual void WriteThen(std::unique_ptr<Unit> unit) = 0;
  // True when WriteThen returns before the commit (so a caller need not wait for it).
  virtual bool WritesInBackground() const = 0;

  // Runs `fn` on a reading connection; returns once all it could see is durable. Throws ApiError
  // ServiceUnavailable when the store cannot make it durable now.
  template <class F>
  auto Read(F&& fn) {
    auto result = ReadCommitted(std::forward<F>(fn));
    WaitDurable(Seen());
    return result;
  }

  // Runs `fn` on a reading connection now and hands its result to `then` once all it could see
  // is durable, without blocking the calling thread (`then` must be quick; it may run on a thread
  // of the store's). When the store cannot make it durable, `fault` gets the error instead.
  template <class F, class Then, class Fault>
  void ReadThen(F&& fn, Then then, Fault fault) {
    auto result = ReadCommitted(std::forward<F>(fn));
    AfterDurable(Seen(), [then = std::move(then), fault = std::move(fault), result = std::move(result)](
                             const WorkResult& error) mutable {
      if (error) fault(*error);
      else then(std::move(result));
    });
  }

  // Runs `fn` on a reading connection and returns at once: it sees every change acknowledged
  // before the call, and maybe changes that are not durable yet, so nothing of it may be answered
  // before WhenDurable.
  template <class F>
  auto ReadCommitted(F&& fn) {
    Lease lease(*this);
    return fn(*lease.db);
  }

  // Runs `fn` once every change committed so far is durable, with the error instead when the
  // store cannot make it so: at once when none is pending, else on a thread of the store's (`fn`
  // must be quick).
  void WhenDurable(std::function<void(const WorkResult&)> fn) { AfterDurable(Seen(), std::move(fn)); }

  // The file (or database) this store keeps, for messages.
  virtual const std::string& Path() const = 0;

  // Why this store cannot commit now (disk full, an I/O error, the database unreachable), or
  // nothing while it commits. May try the engine first (a connection) when it was faulted.
  virtual std::optional<std::string> Fault() = 0;

  // The next Write on this thread changes this player's rows: an engine shared by several servers
  // serialises it with the player's other changes (Storage::ForPlayer calls it).
  virtual void LockNextWriteFor(std::string_view playerId) = 0;

  virtual StoreFigures Figures() { return {}; }

 protected:
  virtual std::unique_ptr<Db> AcquireReader() = 0;
  virtual void ReleaseReader(std::unique_ptr<Db> db) = 0;
  // A mark for the newest change a read that ends now may have seen.
  virtual uint64_t Seen() const = 0;
  // Returns once every change up to `mark` is durable; throws ApiError when it cannot be.
  virtual void WaitDurable(uint64_t mark) = 0;
  virtual void AfterDurable(uint64_t mark, std::function<void(const WorkResult&)> fn) = 0;

 private:
  struct Lease {
    Store& store;
    std::unique_ptr<Db> db;
    explicit Lease(Store& s) : store(s), db(s.AcquireReader()) {}
    ~Lease() { store.ReleaseReader(std::move(db)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
  };
};

}  // namespace hilo::server

// The redo journal under a shard's store: recorded statements make the same changes again, an
// acknowledged change survives the process dying before SQLite committed it, and is applied
// exactly once, also when the journal started again or its last record was torn.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/journal.h"
#include "server/ledger.h"
#include "server/store.h"
#include "journal_test_db.h"
#include "support/temp_dir.h"

// This test binary's fdatasync (it takes the place of the C library's for the store's code): a
// test may have the flushes of WAL files fail, as a disk's I/O error would; those of a WAL under
// 32 KiB pass (SQLite flushes a new WAL's header inside its commit).
namespace {
std::atomic<bool> failWalFlushes{false};
}
extern "C" int fdatasync(int fd) {
  if (failWalFlushes.load()) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    struct stat st {};
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)).ends_with("-wal") && ::fstat(fd, &st) == 0 &&
        st.st_size >= 32 * 1024) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace hilo::server {
namespace {

using namespace std::chrono_literals;

using journaltest::Change;
using journaltest::kSchema;

int64_t Count(Db& db, const char* sql) {
  auto s = db.Prepare(sql);
  return s->Step() ? s->Int(0) : -1;
}

int64_t Counter(Db& db) { return Count(db, "SELECT COALESCE(SUM(v), 0) FROM counters"); }
int64_t Rows(Db& db) { return Count(db, "SELECT COUNT(*) FROM changes"); }

// Nothing is committed to SQLite before the store closes, unless the journal is half full.
StoreOptions NeverCommits(size_t journalBytes = 4 << 20) {
  StoreOptions o;
  o.commitEvery = std::chrono::hours(1);
  o.idleCommit = std::chrono::hours(1);
  o.journalBytes = journalBytes;
  return o;
}

// A unit's work that cannot fit: it writes a change, then more than the file may grow by (the
// full disk's error), and throws.
void FillTheFile(Db& db) {
  Change(db, 99, "too big");
  db.Exec("PRAGMA max_page_count=1");  // no more pages than the file has now
  try {
    auto s = db.Prepare("INSERT INTO changes(k, note) VALUES(?1, ?2)");
    s->Bind(1, 99).Bind(2, std::string(200000, 'x')).Run();
  } catch (...) {
    db.Exec("PRAGMA max_page_count=1073741823");
    throw;
  }
}

// Runs `body` in a child process that then dies without closing anything, as under kill -9.
void InAChildThatDies(const std::function<void()>& body) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int rc = 0;
    try {
      body();
    } catch (...) {
      rc = 3;
    }
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child failed";
}

// A child opens a store that never commits to SQLite, makes `count` changes (`change(db, i)`
// writes the i-th), each acknowledged, and dies: all of them are in the journal only.
void WriteThenDie(const std::string& path, int count, const std::function<void(Db&, int)>& change) {
  InAChildThatDies([&] {
    auto* store = new Store(path, kSchema, NeverCommits());  // never closed
    for (int i = 0; i < count; ++i)
      if (store->Write([&](Db& db) -> WorkResult {
            change(db, i);
            return std::nullopt;
          }))
        throw std::runtime_error("a change was refused");
  });
}

std::string Dump(Db& db) {
  std::string out;
  auto s = db.Prepare("SELECT k, v FROM counters ORDER BY k");
  while (s->Step()) out += std::to_string(s->Int(0)) + "=" + std::to_string(s->Int(1)) + ";";
  auto c = db.Prepare("SELECT id, k, COALESCE(note, '<null>') FROM changes ORDER BY id");
  while (c->Step()) out += std::to_string(c->Int(0)) + ":" + std::to_string(c->Int(1)) + ":" + c->Text(2) + ";";
  return out;
}

// What a unit writes is recorded with its parameters (text, integers, NULL), reads and failed
// statements are not, and the record run on the state it started from makes the same file.
TEST(Journal, RecordedStatementsReplayedOnTheSameStateMakeTheSameFile) {
  hilo::testing::TempDir dir;
  Db original((dir / "a.db").string(), false), copy((dir / "b.db").string(), false);
  for (Db* db : {&original, &copy}) {
    db->Exec(kSchema);
    Change(*db, 9, "before");  // the state both start from
  }
  StatementLog log;
  original.Record(&log);
  Change(original, 1, "it's");
  Change(original, 9, std::string("with\0zero", 9));
  {
    auto s = original.Prepare("INSERT INTO changes(k, note) VALUES(?1, ?2)");
    s->Bind(1, 2).BindNull(2).Run();
  }
  {
    auto s = original.Prepare("UPDATE counters SET v = v * 10 WHERE k = ?1 RETURNING v");
    s->Bind(1, 9);
    ASSERT_TRUE(s->Step());
    EXPECT_EQ(s->Int(0), 20);
  }
  EXPECT_EQ(Counter(original), 21);  // a read: not recorded
  const size_t beforeFailure = log.Bytes().size();
  {
    auto s = original.Prepare("INSERT INTO counters(k, v) VALUES(?1, ?2)");
    EXPECT_THROW(s->Bind(1, 1).Bind(2, 5).Run(), DbError);  // k 1 exists: it changed nothing
  }
  EXPECT_EQ(log.Bytes().size(), beforeFailure);
  original.Exec("DELETE FROM changes WHERE note = 'before'");
  original.Record(nullptr);
  Change(original, 3, "not recorded");

  copy.Exec("BEGIN");
  StatementLog::Replay(copy, log.Bytes());
  copy.Exec("COMMIT");
  Change(copy, 3, "not recorded");
  EXPECT_EQ(Dump(copy), Dump(original));

  // Damage is refused, not half run.
  std::string cut = log.Bytes().substr(0, log.Bytes().size() - 3);
  copy.Exec("BEGIN");
  EXPECT_THROW(StatementLog::Replay(copy, cut), DbError);
  copy.Exec("ROLLBACK");
}

// A damaged record (its CRC matched, its statements do not make sense) is refused with DbError,
// never run as far as it goes: after the caller's rollback nothing of it stays, and the same
// connection replays a sound record afterwards.
TEST(Journal, DamagedStatementsAreRefused) {
  hilo::testing::TempDir dir;
  Db db((dir / "a.db").string(), false);
  db.Exec(kSchema);
  StatementLog log;
  db.Record(&log);
  Change(db, 1, "sound");  // statement texts 0 and 1
  db.Record(nullptr);
  const std::string sound = log.Bytes();
  db.Exec("DELETE FROM counters; DELETE FROM changes");
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto text = [&](uint16_t number, std::string_view sql) {
    return "S" + u16(number) + u32(static_cast<uint32_t>(sql.size())) + std::string(sql) + std::string(1, '\0');
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut short", sound.substr(0, sound.size() - 3)},
      {"unknown entry", sound + "Q"},
      {"a statement text never given", sound + "S" + u16(7) + std::string(1, '\0')},
      {"an empty statement", sound + text(2, "")},
      {"blanks only", sound + text(2, "  \n ")},
      {"a comment only", sound + text(2, "-- nothing")},
      {"more parameters than the statement has", sound + "S" + u16(0) + "\x03" + "I" + std::string(8, '\1') + "NN"},
      {"a parameter of no kind", sound + "S" + u16(0) + "\x01" + "Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.Exec("BEGIN");
    EXPECT_THROW(StatementLog::Replay(db, c.bytes), DbError);
    db.Exec("ROLLBACK");
    EXPECT_EQ(Dump(db), "");
  }
  db.Exec("BEGIN");
  StatementLog::Replay(db, sound);
  db.Exec("COMMIT");
  EXPECT_EQ(Dump(db), "1=1;1:1:sound;");
}

StoreOptions CommitsOften(size_t journalBytes) {
  StoreOptions o;
  o.commitEvery = 1ms;
  o.journalBytes = journalBytes;
  return o;
}

// Changes acknowledged and not committed to SQLite come back from the journal when the file is
// opened again, once: the ones that failed do not, nor does anything twice, also when the
// journal went round its two halves (with the file committing and flushed beside the writer,
// or, committing nothing, by the writer's own commit when both halves are full).
TEST(Journal, AcknowledgedChangesSurviveTheProcessDyingAndAreAppliedOnce) {
  struct Case {
    const char* name;
    StoreOptions options;
    int changes;
  };
  const Case cases[] = {
      {"nothing committed", NeverCommits(), 200},
      {"both halves full", NeverCommits(72 * 1024), 2000},
      {"halves taken in turn", CommitsOften(72 * 1024), 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hilo::testing::TempDir dir;
    const std::string path = (dir / "players-0.db").string();
    int failing = 0;
    for (int i = 0; i < c.changes; ++i) failing += i % 7 == 3;
    InAChildThatDies([&] {
      auto* store = new Store(path, kSchema, c.options);  // never closed
      for (int i = 0; i < c.changes; ++i) {
        WorkResult r = store->Write([&](Db& db) -> WorkResult {
          Change(db, i % 5, "change " + std::to_string(i));
          if (i % 7 == 3) throw std::runtime_error("a unit that fails after writing");
          return std::nullopt;
        });
        if (r.has_value() != (i % 7 == 3)) throw std::runtime_error("unexpected answer");
      }
    });
    if (&c == &cases[0]) {
      Db before(path, true);
      EXPECT_EQ(Rows(before), 0) << "the file itself holds none of them yet";
    }
    for (int open = 0; open < 2; ++open) {
      Store reopened(path, kSchema, c.options);
      EXPECT_EQ(reopened.Read([](Db& db) { return Rows(db); }), c.changes - failing) << "open " << open;
      EXPECT_EQ(reopened.Read([](Db& db) { return Counter(db); }), c.changes - failing) << "open " << open;
    }
  }
}

// An open that ran the journal again starts the journal anew only once what it ran is durable in
// the file. A reader beside the file can hold the checkpoint back, which then flushes nothing: the
// WAL is flushed first, and an open whose flush fails refuses to serve and keeps the journal.
TEST(Journal, AnOpenStartsTheJournalAgainOnlyOnceWhatItRanIsFlushed) {
  hilo::testing::TempDir dir;
  const std::string path = (dir / "players-0.db").string();
  constexpr int kChanges = 400;
  const std::string padding(200, '.');  // a WAL past the 32 KiB whose flushes this binary can fail
  WriteThenDie(path, kChanges, [&](Db& db, int i) { Change(db, i % 5, "change " + std::to_string(i) + padding); });
  {
    Db reader(path, true);
    reader.Exec("BEGIN");
    ASSERT_EQ(Rows(reader), 0);  // its snapshot holds the checkpoint back
    failWalFlushes = true;
    EXPECT_THROW(Store(path, kSchema, NeverCommits()), DbError);
    failWalFlushes = false;
    reader.Exec("COMMIT");
  }
  Store reopened(path, kSchema, NeverCommits());
  EXPECT_EQ(reopened.Read([](Db& db) { return Rows(db); }), kChanges);
  EXPECT_EQ(reopened.Read([](Db& db) { return Counter(db); }), kChanges);
}

// A unit that fills the file fails alone, also when SQLite drops the whole open transaction
// for it (as it may for a full disk): the batches before it, acknowledged and not committed
// yet, are run again from the journal, and everything acknowledged survives a kill.
TEST(Journal, AUnitThatFillsTheFileFailsAloneAndTheBatchesBeforeItStay) {
  hilo::testing::TempDir dir;
  const std::string path = (dir / "players-0.db").string();
  InAChildThatDies([&] {
    auto* store = new Store(path, kSchema, NeverCommits());
    auto change = [&](int i) {
      return store->Write([&](Db& db) -> WorkResult {
        Change(db, i, "ok");
        return std::nullopt;
      });
    };
    for (int i = 0; i < 5; ++i)
      if (change(i)) throw std::runtime_error("refused");
    WorkResult full = store->Write([&](Db& db) -> WorkResult {
      FillTheFile(db);
      return std::nullopt;
    });
    if (!full) throw std::runtime_error("the unit that fills the file succeeded");
    for (int i = 5; i < 10; ++i)
      if (change(i)) throw std::runtime_error("refused after the full one");
    if (store->Read([](Db& db) { return Rows(db); }) != 10) throw std::runtime_error("a change is missing");
    // Acknowledged after the last commit the read asked for: only in the journal.
    for (int i = 10; i < 15; ++i)
      if (change(i)) throw std::runtime_error("refused");
  });
  Store reopened(path, kSchema, NeverCommits());
  EXPECT_EQ(reopened.Read([](Db& db) { return Rows(db); }), 15);
  EXPECT_EQ(reopened.Read([](Db& db) { return Count(db, "SELECT COUNT(*) FROM changes WHERE k = 99"); }), 0);
}

// A unit that makes SQLite drop the whole open transaction, in a batch with others: the units
// before it in its batch succeeded, so they must stay in the transaction that SQLite commits
// next, as well as in the journal (a read has the writer commit; the file is then read without
// the journal).
TEST(Journal, AUnitThatDropsTheTransactionTakesNoOtherUnitOfItsBatchWithIt) {
  hilo::testing::TempDir dir;
  const std::string path = (dir / "players-0.db").string();
  Store store(path, kSchema, NeverCommits());
  ASSERT_FALSE(store.Write([](Db& db) -> WorkResult {
    Change(db, 1, "before");
    return std::nullopt;
  }));

  struct Unit final : Store::Unit {
    std::function<void(Db&)> body;
    std::promise<WorkResult> done;
    explicit Unit(std::function<void(Db&)> b) : body(std::move(b)) {}
    WorkResult Run(Db& db) override {
      body(db);
      return std::nullopt;
    }
    void Done(WorkResult result) override { done.set_value(std::move(result)); }
  };
  // The first unit holds the writer until the others are queued, so all three run in one batch.
  std::promise<void> release, running;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  auto held = std::make_unique<Unit>([&](Db& db) {
    if (first.exchange(false)) {
      running.set_value();
      released.wait();
    }
    Change(db, 2, "held");
  });
  auto ok = std::make_unique<Unit>([](Db& db) { Change(db, 3, "ok"); });
  auto full = std::make_unique<Unit>([](Db& db) {
    FillTheFile(db);
  });
  std::vector<std::future<WorkResult>> results;
  for (auto* u : {held.get(), ok.get(), full.get()}) results.push_back(u->done.get_future());
  store.WriteThen(std::move(held));
  ASSERT_EQ(running.get_future().wait_for(5s), std::future_status::ready);
  store.WriteThen(std::move(ok));
  store.WriteThen(std::move(full));
  release.set_value();
  for (auto& r : results) ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(results[0].get()) << "the held unit";
  EXPECT_FALSE(results[1].get()) << "the unit after it";
  EXPECT_TRUE(results[2].get()) << "the unit that fills the file";

  const std::string want = "before,held,ok,";
  auto notes = [](Db& db) {
    std::string out;
    auto s = db.Prepare("SELECT note FROM changes ORDER BY id");
    while (s->Step()) out += s->Text(0) + ",";
    return out;
  };
  EXPECT_EQ(store.Read(notes), want) << "committed by the writer";
  Db beside(path, true);
  EXPECT_EQ(notes(beside), want) << "in the file itself";
}

// A batch too big for the journal is committed to the file at once. When that commit fails
// (here the WAL may not grow: the process's file size limit) and the journal's records are run
// again and committed instead, the batch, in none of them, is gone: it must fail, and the
// acknowledged batch before it stays.
TEST(Journal, ABatchTooBigForTheJournalFailsWhenItsCommitFails) {
  hilo::testing::TempDir dir;
  const std::string path = (dir / "players-0.db").string();
  Store store(path, kSchema, NeverCommits(72 * 1024));  // halves of 32 KiB
  auto change = [&](const std::string& note) {
    return store.Write([&](Db& db) -> WorkResult {
      Change(db, 1, note);
      return std::nullopt;
    });
  };
  ASSERT_FALSE(change("committed"));
  auto notes = [](Db& db) {
    std::string out;
    auto s = db.Prepare("SELECT substr(note, 1, 9) FROM changes ORDER BY id");
    while (s->Step()) out += s->Text(0) + ",";
    return out;
  };
  ASSERT_EQ(store.Read(notes), "committed,");  // has the writer commit
  ASSERT_FALSE(change("journaled"));

  // Every file may grow a little more, not by the big batch's pages.
  uintmax_t largest = 0;
  for (const char* suffix : {"", "-wal"}) largest = std::max(largest, std::filesystem::file_size(path + suffix));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = before;
  limited.rlim_cur = static_cast<rlim_t>(largest + 16 * 1024);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  WorkResult big = change("big" + std::string(48 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);

  const std::string after = store.Read(notes);
  if (big) EXPECT_EQ(after, "committed,journaled,") << "failed: " << big->message;
  else EXPECT_EQ(after, "committed,journaled,bigxxxxxx,") << "acknowledged, so it must be there";
  EXPECT_TRUE(big.has_value()) << "the commit was made to fail";
  ASSERT_FALSE(change("after"));
  EXPECT_EQ(store.Read(notes), after + "after,");
}

// A batch the file takes itself (too big for the journal) is in no record. When the WAL's flush
// after its commit fails, it is not known to be on the disk and is not acknowledged (it is
// committed, so a retry under its key would find it), and the journal does not start again: the
// records after it must still follow on from the last one, or a kill before the next commit
// drops them.
TEST(Journal, ABatchTheFileTookWhoseFlushFailsIsNotAcknowledgedAndTheRecordsAfterItStay) {
  hilo::testing::TempDir dir;
  const std::string path = (dir / "players-0.db").string();
  InAChildThatDies([&] {
    auto* store = new Store(path, kSchema, NeverCommits(72 * 1024));  // halves of 32 KiB
    auto change = [&](const std::string& note) {
      return store->Write([&](Db& db) -> WorkResult {
        Change(db, 1, note);
        return std::nullopt;
      });
    };
    if (change("first")) throw std::runtime_error("refused");
    failWalFlushes = true;
    WorkResult big = change("big" + std::string(48 * 1024, 'x'));
    failWalFlushes = false;
    if (!big) throw std::runtime_error("the big batch was acknowledged, its flush having failed");
    // The next batch may be answered before the writer's next durable commit: no flush counts
    // until then, so its outcome is unknown; the one after it is acknowledged.
    (void)change("settle");
    if (change("after")) throw std::runtime_error("refused after the writer's durable commit");
  });
  Store reopened(path, kSchema, NeverCommits(72 * 1024));
  EXPECT_EQ(reopened.Read([](Db& db) {
    std::string out;
    auto s = db.Prepare("SELECT substr(note, 1, 5) FROM changes ORDER BY id");
    while (s->Step()) out += s->Text(0) + ",";
    return out;
  }),
            "first,bigxx,settl,after,");
}

// A file opened without the journal (serve --no-journal) still gets what its journal holds
// from before, once.
TEST(Journal, AStoreWithoutTheJournalAppliesWhatItHoldsFirst) {
  hilo::testing::TempDir dir;
  const std::string path = (dir / "players-0.db").string();
  WriteThenDie(path, 20, [](Db& db, int i) { Change(db, i, "journaled"); });
  StoreOptions plain;
  plain.journal = false;
  for (int open = 0; open < 2; ++open) {
    Store reopened(path, kSchema, plain);
    EXPECT_EQ(reopened.Read([](Db& db) { return Rows(db); }), 20) << "open " << open;
  }
  Store journaledAgain(path, kSchema, NeverCommits());
  EXPECT_EQ(journaledAgain.Read([](Db& db) { return Rows(db); }), 20);
}

// A record cut short by the crash (or damaged) ends the log there: the records before it are
// applied, it and nothing after it.
TEST(Journal, ATornLastRecordEndsTheLog) {
  hilo::testing::TempDir dir;
  const std::string path = (dir / "players-0.db").string();
  WriteThenDie(path, 10, [](Db& db, int) { Change(db, 1, "change"); });
  const std::string journalPath = Journal::PathFor(path);
  std::string bytes;
  {
    std::ifstream in(journalPath, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  size_t last = bytes.find_last_not_of('\0');
  ASSERT_NE(last, std::string::npos);
  ASSERT_GT(last, Journal::kHeaderBytes);
  bytes[last] = static_cast<char>(bytes[last] ^ 0x5a);
  std::ofstream(journalPath, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  Store reopened(path, kSchema, NeverCommits());
  EXPECT_EQ(reopened.Read([](Db& db) { return Rows(db); }), 9);
}

// With SQLite committing rarely, a read still sees every change acknowledged before it: the
// writer commits for it. Connections opened beside the server (an operator's tool) see them
// too, from a live store of this process and after the server died.
TEST(Journal, ReadsAndConnectionsBesideTheServerSeeEveryAcknowledgedChange) {
  hilo::testing::TempDir dir;
  {
    Store store((dir / "s.db").string(), kSchema, NeverCommits());
    for (int i = 1; i <= 50; ++i) {
      ASSERT_FALSE(store.Write([&](Db& db) -> WorkResult {
        Change(db, 1, "");
        return std::nullopt;
      }));
      if (i % 2) {
        EXPECT_EQ(store.Read([](Db& db) { return Counter(db); }), i);
      } else {
        std::atomic<int64_t> seen{-1};
        store.ReadThen([](Db& db) { return Counter(db); }, [&](int64_t v) { seen = v; });
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (seen < 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(seen.load(), i);
      }
    }
  }

  const std::string data = (dir / "data").string();
  std::filesystem::create_directories(data);
  StorageOptions options;
  options.shards = 1;
  options.store = NeverCommits();
  auto grant = [](Storage& storage, const char* player) {
    return storage.ForPlayer(player).Write([&](Db& db) -> WorkResult {
      ledger::AddBalance(db, player, "CO", 5);
      return std::nullopt;
    });
  };
  auto balancesBeside = [&] {
    auto db = OpenShardDb(data, 0, true);
    return Count(*db, "SELECT COUNT(*) FROM balances");
  };
  {
    Storage storage(data, options);
    ASSERT_FALSE(grant(storage, "live"));
    EXPECT_EQ(balancesBeside(), 1);
  }
  InAChildThatDies([&] {
    auto* storage = new Storage(data, options);
    if (grant(*storage, "killed")) throw std::runtime_error("refused");
  });
  EXPECT_EQ(balancesBeside(), 2);
}

// ReadThen runs on threads that must not wait. With an acknowledged change not yet committed and
// the writer held inside a batch, it returns at once; its answer comes after the commit and shows
// that change.
TEST(Journal, ReadThenReturnsBeforeTheCommitItNeeds) {
  hilo::testing::TempDir dir;
  Store store((dir / "s.db").string(), kSchema, NeverCommits());
  ASSERT_FALSE(store.Write([](Db& db) -> WorkResult {
    Change(db, 1, "");
    return std::nullopt;
  }));

  struct Held final : Store::Unit {
    std::shared_future<void> release;
    std::promise<void> running;
    explicit Held(std::shared_future<void> r) : release(std::move(r)) {}
    WorkResult Run(Db&) override {
      running.set_value();
      release.wait();
      return std::nullopt;
    }
    void Done(WorkResult) override {}
  };
  std::promise<void> release;
  auto held = std::make_unique<Held>(release.get_future().share());
  auto running = held->running.get_future();
  store.WriteThen(std::move(held));
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);

  std::atomic<int64_t> seen{-1};
  auto call = std::async(std::launch::async, [&] {
    store.ReadThen([](Db& db) { return Counter(db); }, [&](int64_t v) { seen = v; });
  });
  const bool returnedFirst = call.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(returnedFirst) << "ReadThen waited for the held writer to commit";
  EXPECT_EQ(seen.load(), -1) << "answered before the commit";
  release.set_value();
  call.wait();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (seen < 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(seen.load(), 1);
}

}  // namespace
}  // namespace hilo::server

// The store's group commit from the callers' side: answers come once, after the commit, and no
// read answers with a change whose caller has not been told it is on the disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/sqlite_db.h"
#include "server/storage.h"
#include "support/temp_dir.h"

namespace hilo::server {
namespace {

constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS counters(k INTEGER PRIMARY KEY, v INTEGER NOT NULL);";

void Add(Db& db, int64_t key, int64_t by) {
  auto s = db.Prepare("INSERT INTO counters(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = v + ?2");
  s->Bind(1, key).Bind(2, by).Run();
}

int64_t Value(Db& db, int64_t key) {
  auto s = db.Prepare("SELECT v FROM counters WHERE k = ?1");
  s->Bind(1, key);
  return s->Step() ? s->Int(0) : 0;
}

// A change whose caller moved on: counts its answer and remembers what it was.
struct Counted final : Store::Unit {
  int64_t key;
  bool fails;
  std::atomic<int>& answers;
  std::atomic<int>& failures;
  Counted(int64_t k, bool f, std::atomic<int>& a, std::atomic<int>& e) : key(k), fails(f), answers(a), failures(e) {}
  WorkResult Run(Db& db) override {
    Add(db, key, 1);
    if (fails) throw std::runtime_error("a unit that breaks its batch");
    return std::nullopt;
  }
  void Done(WorkResult result) override {
    if (result) failures++;
    answers++;
  }
};

// Threads queue changes with and without waiting; a few throw. The ones that throw fail alone
// (their batch is run again one by one), every other change lands exactly once, and every
// caller is answered exactly once, also for what was still queued when the store closed.
TEST(Store, EveryChangeIsAnsweredOnceAndABrokenOneFailsAlone) {
  hilo::testing::TempDir dir;
  constexpr int kThreads = 8, kEach = 300;
  std::atomic<int> answers{0}, failures{0}, waitedFailures{0};
  {
    SqliteStore store((dir / "s.db").string(), kSchema, StoreOptions{});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          bool fails = i % 50 == 49;
          if (i % 3 == 0) {
            WorkResult r = store.Write([&](Db& db) -> WorkResult {
              Add(db, t, 1);
              if (fails) throw std::runtime_error("a unit that breaks its batch");
              return std::nullopt;
            });
            answers++;
            if (r) waitedFailures++;
          } else {
            store.WriteThen(std::make_unique<Counted>(t, fails, answers, failures));
          }
        }
      });
    for (auto& th : threads) th.join();
  }  // closing the store commits and answers what is queued

  EXPECT_EQ(answers.load(), kThreads * kEach);
  const int brokenEach = kEach / 50;
  EXPECT_EQ(failures.load() + waitedFailures.load(), kThreads * brokenEach);
  SqliteStore reopened((dir / "s.db").string(), kSchema, StoreOptions{});
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(reopened.Read([&](Db& db) { return Value(db, t); }), kEach - brokenEach) << "counter " << t;
}

// A read may see a commit before its flush is done; its answer must wait for that flush, which is
// also when the change's own caller hears of it. So no answer shows more than was acknowledged.
TEST(Store, AReadIsAnsweredOnlyWithChangesAlreadyAcknowledged) {
  hilo::testing::TempDir dir;
  SqliteStore store((dir / "s.db").string(), kSchema, StoreOptions{});
  std::atomic<int> acknowledged{0}, answers{0}, ahead{0};
  struct Acked final : Store::Unit {
    std::atomic<int>& acked;
    explicit Acked(std::atomic<int>& a) : acked(a) {}
    WorkResult Run(Db& db) override {
      Add(db, 1, 1);
      return std::nullopt;
    }
    void Done(WorkResult) override { acked++; }
  };
  constexpr int kRounds = 2000;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) store.WriteThen(std::make_unique<Acked>(acknowledged));
  });
  for (int i = 0; i < kRounds; ++i)
    store.ReadThen([](Db& db) { return Value(db, 1); }, [&](int64_t seen) {
      if (seen > acknowledged.load()) ahead++;
      answers++;
    }, [](const ApiError& e) { ADD_FAILURE() << e.message; });
  writer.join();
  // The flush that covers the last change answers every read still held back.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((acknowledged.load() < kRounds || answers.load() < kRounds) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(acknowledged.load(), kRounds);
  EXPECT_EQ(answers.load(), kRounds);
  EXPECT_EQ(ahead.load(), 0);
  EXPECT_EQ(store.Read([](Db& db) { return Value(db, 1); }), kRounds);
}

// The writer starts the WAL again from its beginning every few passes, over frames already copied
// into the file, and commits over them only once the file is on the disk. Commits of every size,
// read while later ones land and copied back time after time, come back whole, and the file
// stays sound.
TEST(Store, CommitsLargeAndSmallComeBackWholeThroughManyRestartsOfTheWal) {
  hilo::testing::TempDir dir;
  const std::string path = (dir / "s.db").string();
  constexpr const char* kBlobs = "CREATE TABLE IF NOT EXISTS counters(k INTEGER PRIMARY KEY, v INTEGER NOT NULL);"
                                 "CREATE TABLE IF NOT EXISTS blobs(k INTEGER PRIMARY KEY, b TEXT NOT NULL);";
  auto text = [](int i) { return std::string(static_cast<size_t>(1 + (i * 7919) % 300'000), static_cast<char>('a' + i % 26)); };
  auto readBlob = [](Db& db, int i) {
    auto s = db.Prepare("SELECT b FROM blobs WHERE k = ?1");
    s->Bind(1, i);
    return s->Step() ? s->Text(0) : std::string();
  };
  std::atomic<int> small{0};
  int large = 0;
  {
    SqliteStore store(path, kBlobs, StoreOptions{});
    std::atomic<bool> done{false};
    struct Small final : Store::Unit {
      std::atomic<int>& acked;
      explicit Small(std::atomic<int>& a) : acked(a) {}
      WorkResult Run(Db& db) override {
        Add(db, 1, 1);
        return std::nullopt;
      }
      void Done(WorkResult r) override {
        if (!r) acked++;
      }
    };
    std::thread smalls([&] {
      while (!done) {
        store.WriteThen(std::make_unique<Small>(small));
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    // Long enough for several of the checkpoint thread's passes and the writer's closing ones.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    for (; std::chrono::steady_clock::now() < until; ++large) {
      const std::string b = text(large);
      ASSERT_FALSE(store.Write([&](Db& db) -> WorkResult {
        db.Prepare("INSERT INTO blobs(k, b) VALUES(?1, ?2)")->Bind(1, large).Bind(2, b).Run();
        return std::nullopt;
      }));
      const int earlier = large / 2;
      ASSERT_EQ(store.Read([&](Db& db) { return readBlob(db, earlier); }), text(earlier)) << "row " << earlier;
    }
    done = true;
    smalls.join();
  }
  SqliteDb db(path, true);
  auto check = db.Prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check->Step());
  EXPECT_EQ(check->Text(0), "ok");
  EXPECT_EQ(Value(db, 1), small.load());
  for (int i = 0; i < large; ++i) ASSERT_EQ(readBlob(db, i), text(i)) << "row " << i;
}

// A file that is not a database (damaged, or something else under the name) stops the store
// naming it: "file is not a database" alone did not say which of a data folder's files it was.
TEST(Store, AFileThatIsNotADatabaseIsNamed) {
  hilo::testing::TempDir dir;
  const std::string path = (dir / "players-0.db").string();
  std::ofstream(path, std::ios::binary) << std::string(4096, '\x5a');
  try {
    SqliteStore store(path, kSchema, StoreOptions{});
    FAIL() << "opened";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace hilo::server

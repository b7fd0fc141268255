// A journaled store killed with -9 at random moments, round after round on the same file: while
// SQLite commits every millisecond, while the journal turns from one half to the other or starts
// again because both are full, and while a restart is still running the journal again. After
// every round each acknowledged change is in the file exactly once, and no change is there twice.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/log.h"
#include "server/store.h"
#include "journal_test_db.h"
#include "server_fixture.h"
#include "support/temp_dir.h"

namespace hilo::server {
namespace {

using namespace std::chrono_literals;

using journaltest::kSchema;

// What a child appends to its acknowledgement file, 8 bytes each: a change's id once its Write
// returned success, kOpened | microseconds once the store is open (its journal run again).
constexpr uint64_t kOpened = 1ull << 62, kWrongAnswer = 1ull << 61;
constexpr int kThreads = 8;
// Makes each change's record a few hundred bytes, so that a round of writes turns the small
// journal's halves several times.
const std::string kPadding(400, '.');

// A change that fails after writing: it must never show.
bool Failing(uint64_t id) { return id % 23 == 5; }

// The child: opens the store and writes from a few threads until it is killed.
[[noreturn]] void WriteUntilKilled(const std::string& path, const StoreOptions& options, const std::string& acks,
                                   uint64_t round) {
  const int fd = ::open(acks.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  auto note = [fd](uint64_t v) {
    if (::write(fd, &v, sizeof v) != static_cast<ssize_t>(sizeof v)) ::_exit(4);
  };
  const auto start = std::chrono::steady_clock::now();
  Store* store = nullptr;
  try {
    store = new Store(path, kSchema, options);  // never closed
  } catch (const std::exception& e) {
    std::fprintf(stderr, "open failed: %s\n", e.what());
    ::_exit(5);
  }
  note(kOpened | static_cast<uint64_t>(
                     std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0;; ++i) {
        const uint64_t id = round * 10'000'000 + static_cast<uint64_t>(t) * 1'000'000 + i;
        WorkResult r = store->Write([&](Db& db) -> WorkResult {
          journaltest::Change(db, static_cast<int64_t>(id % 5), std::to_string(id) + kPadding);
          if (Failing(id)) throw std::runtime_error("a unit that fails after writing");
          return std::nullopt;
        });
        if (r.has_value() != Failing(id)) note(kWrongAnswer | id);
        else if (!r) note(id);
      }
    });
  }
  for (;;) ::pause();
}

struct Case {
  const char* name;
  StoreOptions options;
  int rounds;
  // Each round is killed this long after its store opened (at random between the two).
  std::chrono::milliseconds minRun, maxRun;
  // Every other round is killed instead at a random moment of its open, which runs again what
  // the round before left in the journal (the open before it measured how long that takes).
  bool replays;
};

StoreOptions Options(size_t journalBytes, std::chrono::milliseconds commitEvery) {
  StoreOptions o;
  o.journalBytes = journalBytes;
  o.commitEvery = commitEvery;
  o.idleCommit = commitEvery;
  return o;
}

TEST(JournalKills, EveryAcknowledgedChangeStaysOnceWhereverTheKillLands) {
  if (servertest::OnPostgres()) GTEST_SKIP() << "the journal is the embedded engine's";
  const Case cases[] = {
      // Two halves of 32 KiB, turned every few dozen changes, SQLite committing in between.
      {"commits every millisecond, halves taken in turn", Options(72 * 1024, 1ms), 20, 2ms, 40ms, false},
      // Nothing committed until both halves are full: the writer commits and starts again.
      {"both halves full", Options(72 * 1024, std::chrono::hours(1)), 20, 2ms, 40ms, false},
      // Up to 4 MiB of records for the next open to run again, and that open killed midway.
      {"killed while running the journal again", Options(4 << 20, std::chrono::hours(1)), 14, 80ms, 160ms, true},
  };
  // The units made to fail log each failure; anything else is shown.
  SetLogSink([](LogLevel level, const std::string& line) {
    if (level != LogLevel::Info && line.find("fails after writing") == std::string::npos)
      std::fprintf(stderr, "hilo-server: %s\n", line.c_str());
  });
  struct Restore {
    ~Restore() { SetLogSink(nullptr); }
  } restore;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hilo::testing::TempDir dir;
    const std::string path = (dir / "players-0.db").string();
    const auto caseStart = std::chrono::steady_clock::now();
    std::set<uint64_t> acknowledged;
    int killedOpening = 0, killedWriting = 0;
    int64_t lastOpenUs = 0;
    for (int round = 1; round <= c.rounds; ++round) {
      const std::string acks = (dir / ("acks-" + std::to_string(round))).string();
      const auto forked = std::chrono::steady_clock::now();
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) WriteUntilKilled(path, c.options, acks, static_cast<uint64_t>(round));
      const bool duringOpen = c.replays && round % 2 == 1 && lastOpenUs > 0;
      std::chrono::microseconds wait{0};
      if (duringOpen) {
        wait = std::chrono::microseconds(rng() % static_cast<uint64_t>(lastOpenUs + 1));
      } else {
        // Waits for the open, then writes for a while.
        const auto deadline = forked + 30s;
        for (;;) {
          FILE* f = std::fopen(acks.c_str(), "rb");
          uint64_t first = 0;
          const bool opened = f && std::fread(&first, sizeof first, 1, f) == 1;
          if (f) std::fclose(f);
          if (opened || std::chrono::steady_clock::now() > deadline) break;
          std::this_thread::sleep_for(200us);
        }
        const auto span = (c.maxRun - c.minRun).count();
        wait = c.minRun + std::chrono::milliseconds(rng() % static_cast<uint64_t>(span + 1));
      }
      std::this_thread::sleep_for(wait);
      ::kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended itself, status " << status;

      bool opened = false;
      FILE* f = std::fopen(acks.c_str(), "rb");
      uint64_t v;
      while (f && std::fread(&v, sizeof v, 1, f) == 1) {
        if (v & kOpened) {
          opened = true;
          if (!duringOpen) lastOpenUs = static_cast<int64_t>(v & ~kOpened);
        } else if (v & kWrongAnswer) {
          ADD_FAILURE() << "round " << round << ": change " << (v & ~kWrongAnswer) << " got the wrong answer";
        } else {
          acknowledged.insert(v);
        }
      }
      if (f) std::fclose(f);
      ++(opened ? killedWriting : killedOpening);

      // What the next open will see, checked on a copy (an open here would run the journal that
      // the next round's open is to run): every acknowledged change once, none twice.
      const std::string copy = (dir / "check.db").string();
      for (const char* suffix : {"", "-wal", "-redo", "-shm"}) std::filesystem::remove(copy + suffix);
      for (const char* suffix : {"", "-wal", "-redo"})
        if (std::filesystem::exists(path + suffix)) std::filesystem::copy_file(path + suffix, copy + suffix);
      { Store reopened(copy, kSchema, c.options); }
      Db check(copy, true);
      std::map<uint64_t, int> seen;
      {
        auto s = check.Prepare("SELECT note, COUNT(*) FROM changes GROUP BY note");
        while (s->Step()) seen[std::stoull(s->Text(0))] = static_cast<int>(s->Int(1));
      }
      int missing = 0, doubled = 0, failedShown = 0;
      for (uint64_t id : acknowledged) missing += seen.count(id) == 0;
      for (const auto& [id, n] : seen) {
        doubled += n > 1;
        failedShown += Failing(id);
      }
      {
        auto s = check.Prepare("SELECT (SELECT COALESCE(SUM(v), 0) FROM counters) - (SELECT COUNT(*) FROM changes)");
        ASSERT_TRUE(s->Step());
        EXPECT_EQ(s->Int(0), 0) << "round " << round << ": the counters disagree with the changes";
      }
      ASSERT_EQ(missing, 0) << "round " << round << " (" << (opened ? "writing" : "opening") << "): of "
                            << acknowledged.size() << " acknowledged changes";
      ASSERT_EQ(doubled, 0) << "round " << round << ": changes applied twice";
      ASSERT_EQ(failedShown, 0) << "round " << round << ": failed changes that show";
      {
        auto s = check.Prepare("PRAGMA integrity_check");
        ASSERT_TRUE(s->Step());
        ASSERT_EQ(s->Text(0), "ok") << "round " << round;
      }
    }
    std::printf("%s: %d kills while writing, %d while opening, %zu changes acknowledged, %.1f s\n", c.name,
                killedWriting, killedOpening, acknowledged.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - caseStart).count());
  }
}

}  // namespace
}  // namespace hilo::server

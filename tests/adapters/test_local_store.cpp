// The SQLite local store: values survive reopening, only flushed changes reach the disk, an
// unreadable file is kept aside rather than overwritten, and a killed writer leaves a readable store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/local_store.h"
#include "adapters/local_store_sqlite.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace hilo {
namespace {

using testing::TempDir;

// Reads in binary mode so that the bytes can be compared exactly; a file that cannot be opened
// gives an empty string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A second connection, as another process would see the file.
class Peek {
 public:
  explicit Peek(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
  ~Peek() { sqlite3_close(db_); }
  // Changes when any other connection commits.
  int64_t DataVersion() { return One("PRAGMA data_version"); }
  int64_t Rows() { return One("SELECT count(*) FROM kv"); }

 private:
  int64_t One(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
    // A statement that does not prepare, for example because kv does not exist, leaves st null.
    // The step then returns no row and the result is -1, which no row count can be.
    int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  }
  sqlite3* db_ = nullptr;
};

class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { log.SetSink(nullptr); }
  std::filesystem::path file() const { return dir / "store.db"; }
  // Lists the files that were moved aside. A "-wal" companion is left out, so that a database
  // moved together with its log counts once.
  std::vector<std::filesystem::path> Aside() const {
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      if (auto name = e.path().filename().string();
          name.rfind("store.db.corrupt-", 0) == 0 && !name.ends_with("-wal"))
        out.push_back(e.path());
    return out;
  }
  TempDir dir;
  Log log;
};

TEST_F(LocalStoreTest, ValuesSurviveReopen) {
  {
    auto store = OpenSqliteLocalStore(file(), log);
    store->SetInt("max", INT32_MAX);
    store->SetInt("min", INT32_MIN);
    store->SetInt("zero", 0);
    store->SetString("empty", "");
    // The length 24 spans the whole literal: 18 bytes up to the embedded NUL, that NUL, "tail" and
    // the terminator. A store that stopped at the first NUL would return only 18 bytes.
    store->SetString("text", std::string("caf\xc3\xa9 'quoted' \"x\"\0tail", 24));
    store->SetInt("retyped", 5);
    store->SetString("retyped", "now a string");
    store->SetInt("gone", 1);
    store->Flush();
    // The key was flushed just before, so its row is already on disk and the final flush has to
    // remove it, not merely forget a pending value.
    store->DeleteKey("gone");
    store->SetInt("unflushed", 7);  // the destructor flushes what is left
  }
  auto store = OpenSqliteLocalStore(file(), log);
  EXPECT_EQ(store->GetInt("max"), INT32_MAX);
  EXPECT_EQ(store->GetInt("min"), INT32_MIN);
  EXPECT_TRUE(store->HasKey("zero"));
  EXPECT_TRUE(store->HasKey("empty"));
  // The fallback separates the two cases: a stored empty string comes back empty, while a missing
  // key would give "fallback".
  EXPECT_EQ(store->GetString("empty", "fallback"), "");
  EXPECT_EQ(store->GetString("text"), std::string("caf\xc3\xa9 'quoted' \"x\"\0tail", 24));
  EXPECT_EQ(store->GetString("retyped"), "now a string");
  EXPECT_EQ(store->GetInt("retyped", -1), -1);  // a string read as an int gives the fallback
  EXPECT_FALSE(store->HasKey("gone"));
  EXPECT_EQ(store->GetInt("unflushed"), 7);
  EXPECT_EQ(store->GetInt("missing"), 0);
  EXPECT_EQ(store->GetString("missing"), "");
  EXPECT_EQ(store->GetInt("missing", 42), 42);
  EXPECT_TRUE(log.Lines().empty() || log.Lines().back().level == LogLevel::Info);
}

TEST_F(LocalStoreTest, OnlyAFlushWithChangesWrites) {
  auto store = OpenSqliteLocalStore(file(), log);
  store->SetInt("a", 1);
  store->Flush();
  Peek peek(file());
  // SQLite's data_version can only be compared with earlier readings from the same connection, so
  // peek stays open throughout. It is opened after the first flush, when kv exists and that commit
  // is already behind it.
  int64_t version = peek.DataVersion();

  store->Flush();  // nothing dirty
  store->SetInt("a", 1);  // same value: not a change
  store->Flush();
  EXPECT_EQ(peek.DataVersion(), version);

  store->SetInt("a", 2);
  store->SetString("b", "x");
  EXPECT_EQ(store->GetInt("a"), 2);  // reads see the change before it is written
  EXPECT_EQ(peek.Rows(), 1);        // not on disk until the flush
  store->Flush();
  EXPECT_NE(peek.DataVersion(), version);
  EXPECT_EQ(peek.Rows(), 2);
}

TEST_F(LocalStoreTest, UnreadableFileIsMovedAsideAndAFreshStoreStarts) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The explicit length keeps the NUL that ends SQLite's 16-byte signature. With 4080 bytes of
  // 0xff after it, the torn file is 4096 bytes long and looks like a database only at its start.
  std::string header("SQLite format 3\0", 16);
  const Case cases[] = {
      {"text", "this is not a database, just some preferences a person typed\n"},
      {"torn header", header + std::string(4096 - 16, '\xff')},
      {"foreign schema", ""},  // a real SQLite file whose kv table has other columns
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the folder removes the file the previous case moved aside; otherwise the count of
    // exactly one below would fail from the second case on.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    if (c.bytes.empty()) {
      sqlite3* db = nullptr;
      sqlite3_open(file().c_str(), &db);
      // This file is a sound database, so only the layout of its kv table can tell the store that
      // it is not its own.
      sqlite3_exec(db, "CREATE TABLE kv(a, b, c); INSERT INTO kv VALUES(1,2,3);", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    } else {
      std::ofstream(file(), std::ios::binary) << c.bytes;
    }
    std::string original = ReadFile(file());
    log.Clear();
    {
      auto store = OpenSqliteLocalStore(file(), log);
      EXPECT_FALSE(store->HasKey("a"));
      // Nothing flushes this explicitly: the destructor at the end of the block writes it, and the
      // reopening further down reads it back.
      store->SetInt("fresh", 3);
    }
    auto aside = Aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), original);
    auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].level, LogLevel::Warning);
    // The warning has to name the file's new place, so that whoever reads the log can find the old
    // data.
    EXPECT_NE(lines[0].text.find(aside[0].string()), std::string::npos) << lines[0].text;

    log.Clear();
    auto reopened = OpenSqliteLocalStore(file(), log);
    EXPECT_EQ(reopened->GetInt("fresh"), 3);
    // The replacement store opens as a normal one: nothing more is moved aside and nothing is
    // logged.
    EXPECT_EQ(Aside().size(), 1u);
    EXPECT_TRUE(log.Lines().empty());
  }
}

// A locked or write-protected file is not a damaged one. Opening must throw instead of moving it
// aside, because starting afresh would hide good data; once the obstacle is gone, the old value is
// read again.
TEST_F(LocalStoreTest, AFileOutOfReachStopsWithItsCauseAndIsLeftAsItIs) {
  {
    auto store = OpenSqliteLocalStore(file(), log);
    store->SetInt("coinsSeen", 42);
  }
  const std::string original = ReadFile(file());
  struct Case {
    const char* name;
    std::function<std::function<void()>()> arrange;  // returns the undo
  };
  const Case cases[] = {
      {"held by another program",
       [&]() -> std::function<void()> {
         // The handle lives on the heap because the undo runs after this lambda has returned; the
         // undo copies the pointer, closes the connection and frees it.
         auto* holder = new sqlite3*(nullptr);
         sqlite3_open(file().c_str(), holder);
         sqlite3_exec(*holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
         return [holder] {
           // In exclusive locking mode a commit alone does not give up the file lock, so closing
           // the connection afterwards is what lets others in.
           sqlite3_exec(*holder, "COMMIT;", nullptr, nullptr, nullptr);
           sqlite3_close(*holder);
           delete holder;
         };
       }},
      {"read-only file",
       [&]() -> std::function<void()> {
         std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
         return [&] { std::filesystem::permissions(file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write); };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "read-only file" && ::geteuid() == 0) continue;  // root writes anyway
    auto undo = c.arrange();
    log.Clear();
    try {
      OpenSqliteLocalStore(file(), log);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(file().string()), std::string::npos) << e.what();
    }
    // Comes before the checks, since the reopening below would fail while the lock or the
    // read-only mode is still in place.
    undo();
    EXPECT_TRUE(Aside().empty());
    EXPECT_EQ(ReadFile(file()), original);
    EXPECT_EQ(OpenSqliteLocalStore(file(), log)->GetInt("coinsSeen"), 42);
  }
}

// Each flush writes a counter and its text form together; whatever moment the kill lands on,
// the reopened store holds one whole flush.
TEST_F(LocalStoreTest, KilledWriterLeavesAReadableStore) {
  // The rounds share one file, so each later round also continues from a store whose writer was
  // killed.
  for (int round = 0; round < 3; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      Log childLog;
      childLog.SetSink(nullptr);
      auto store = OpenSqliteLocalStore(file(), childLog);
      // The loop has no exit, so the child ends only by the kill and never returns into the test
      // runner or runs the store's destructor. The counter resumes from the last round's value, or
      // from 1 in a new file.
      for (int i = store->GetInt("counter") + 1;; ++i) {
        store->SetInt("counter", i);
        store->SetString("counterText", std::to_string(i));
        // Fifty padding keys are rewritten in turn with 100 to 999 bytes: i = 250 writes
        // "padding0" with 350. Rows thus keep changing size while the kill may land.
        store->SetString("padding" + std::to_string(i % 50), std::string(static_cast<size_t>(100 + i % 900), 'p'));
        store->Flush();
        // The byte is sent only after the flush, first at i = 200, so once the parent has read it
        // a counter of at least 200 is committed.
        if (i % 200 == 0) (void)!write(ready[1], "x", 1);
      }
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 instead of blocking forever.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);  // the child has flushed a few hundred times
    // Waits 0, 1 and 2 ms in the three rounds, so that the kill falls at different points of the
    // writing.
    usleep(static_cast<useconds_t>(1000 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child has been reaped its file locks are gone, so the reopening below cannot meet a
    // store that is still held.
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    log.Clear();
    auto store = OpenSqliteLocalStore(file(), log);
    EXPECT_TRUE(Aside().empty());
    EXPECT_GE(store->GetInt("counter"), 200);
    EXPECT_EQ(store->GetString("counterText"), std::to_string(store->GetInt("counter")));
  }
}

}  // namespace
}  // namespace hilo

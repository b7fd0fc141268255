// `hilo-server backup` and `restore` against a server process: a copy taken while the server
// grants on every shard restores into a folder that serves, with its ledgers whole and every
// grant acknowledged before it; so does one of a killed server's folder; and neither command
// writes over files that are there.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ledger_check.h"
#include "server/backup.h"
#include "server_fixture.h"
#include "server_process.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Grants of 1 CO from one client per device until stopped, remembering what was acknowledged.
struct GrantLoad {
  std::vector<std::string> devices;
  // Each slot is written by its own device's thread while the test's thread reads it, hence
  // atomic. Atomics cannot be moved, so the vector gets its full size at construction and must not
  // grow.
  std::vector<std::atomic<int64_t>> acked;  // the balance of the last acknowledged grant
  // Looked at between requests, so a request under way is finished and its answer recorded before
  // the thread ends.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;

  // acked takes its size from devices, not from devs, which has been moved from by then; this
  // relies on devices being declared first. The threads hold a pointer to this object, so it has
  // to stay in place until they are joined.
  GrantLoad(int port, std::vector<std::string> devs) : devices(std::move(devs)), acked(devices.size()) {
    for (size_t c = 0; c < devices.size(); ++c)
      threads.emplace_back([this, port, c] {
        httplib::Client http("127.0.0.1", port);
        http.set_keep_alive(true);
        http.set_read_timeout(5, 0);
        const std::string ticket = SignIn(http, devices[c]);
        // An empty ticket ends the thread at once and leaves its slot at 0.
        while (!ticket.empty() && !stop) {
          auto res = http.Post("/api/AddCurrency", {{"X-Session-Ticket", ticket}}, R"({"currencyCode":"CO","amount":1})",
                               "application/json");
          if (!res) return;  // the server is gone
          // Set only once the answer has arrived, so the slot can trail the server by the grant in
          // flight but never runs ahead of it. Any other status is passed over and the loop asks
          // again.
          if (res->status == 200) acked[c] = json::parse(res->body)["balance"].get<int64_t>();
        }
      });
  }
  // One deadline of 20 seconds covers all devices together. When it runs out the method just
  // returns, so coming back is no proof that each device reached the count.
  void WaitForAcks(int64_t each) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (auto& a : acked)
      while (a < each && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Clearing the threads lets Join be called a second time, which the destructor does after a test
  // has already joined.
  void Join() {
    stop = true;
    for (auto& t : threads) t.join();
    threads.clear();
  }
  // Needed when a scope is left early, for example by an exception from the backup: destroying a
  // thread that was not joined ends the process.
  ~GrantLoad() { Join(); }
};

// Starts a server on the folder and asks it for each device's CO, in the order of devices. A
// failed request or a missing CO gives -1, which is below any acknowledged balance and so fails
// the callers' lower bound.
std::vector<int64_t> BalancesServedFrom(const std::string& dataDir, const std::vector<std::string>& title,
                                        const std::vector<std::string>& devices) {
  ServerProcess server(dataDir, 0, title);
  EXPECT_GT(server.Port(), 0) << "hilo-server does not start on " << dataDir;
  httplib::Client http("127.0.0.1", server.Port());
  std::vector<int64_t> out;
  for (const std::string& device : devices) {
    const std::string ticket = SignIn(http, device);
    auto res = http.Post("/api/GetInventory", {{"X-Session-Ticket", ticket}}, "{}", "application/json");
    out.push_back(res && res->status == 200 ? json::parse(res->body)["balances"].value("CO", int64_t{-1}) : -1);
  }
  return out;
}

// Brackets the copy between two readings of the acknowledged balances. If a device had 23 before
// the backup and 60 after the load ended, a restored 31 passes, 22 would be a lost grant and 61
// one that was never made.
TEST(Backup, ACopyTakenUnderLoadRestoresToAFolderThatServesWhatWasAcknowledgedBeforeIt) {
  if (OnPostgres()) GTEST_SKIP() << "PostgreSQL is backed up with its own tools";
  ScratchDir dir;
  const std::vector<std::string> title = {"--title", WriteUnlimitedGrantsTitle(dir)};
  const std::string data = dir.Path("data"), backup = dir.Path("backup"), restored = dir.Path("restored");
  std::vector<std::string> devices;
  std::vector<int64_t> before, after;
  {
    ServerProcess server(data, 0, title);
    ASSERT_GT(server.Port(), 0);
    devices = DevicesOnEveryShard(server.Port(), data, "backup-device-", 6);
    // Declared after the server, so on leaving the block its threads are joined while the server
    // is still there.
    GrantLoad load(server.Port(), devices);
    load.WaitForAcks(20);
    // Must be read before the backup starts: only grants acknowledged by then are sure to belong
    // in the copy.
    for (auto& a : load.acked) before.push_back(a);
    const auto files = server::BackupDataDir(data, backup);
    EXPECT_EQ(files.back(), "accounts.db") << "the accounts file goes last";
    // Joined before the second reading, so that answers still in flight are counted. Without it
    // the copy could hold a grant that `after` does not know of.
    load.Join();
    for (auto& a : load.acked) after.push_back(a);
  }
  server::RestoreDataDir(backup, restored);
  // Checked before a server opens the folder, so that starting one cannot change what is being
  // judged.
  EXPECT_EQ(IntegrityCheckAll(restored), "ok");
  ExpectLedgerReplaysToBalances(restored);
  // Full rights for the owner and none for group or others.
  EXPECT_EQ(fs::status(restored).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto served = BalancesServedFrom(restored, title, devices);
  for (size_t c = 0; c < devices.size(); ++c) {
    EXPECT_GE(served[c], before[c]) << devices[c];
    EXPECT_LE(served[c], after[c]) << devices[c];
  }
}

// Only a lower bound is checked. The server may have stored a grant and been killed before its
// answer went out, so a balance above the acknowledged one is no error.
TEST(Backup, TheCopyOfAKilledServersFolderHoldsEveryAcknowledgedGrant) {
  if (OnPostgres()) GTEST_SKIP() << "PostgreSQL is backed up with its own tools";
  ScratchDir dir;
  const std::vector<std::string> title = {"--title", WriteUnlimitedGrantsTitle(dir)};
  const std::string data = dir.Path("data"), backup = dir.Path("backup"), restored = dir.Path("restored");
  std::vector<std::string> devices;
  std::vector<int64_t> acked;
  {
    ServerProcess server(data, 0, title);
    ASSERT_GT(server.Port(), 0);
    devices = DevicesOnEveryShard(server.Port(), data, "killed-device-", 4);
    GrantLoad load(server.Port(), devices);
    load.WaitForAcks(50);
    // Killed with grants in flight: the folder is as a crash leaves it (WALs not checkpointed).
    server.Kill(SIGKILL);
    load.Join();
    for (auto& a : load.acked) acked.push_back(a);
  }
  // No server has the folder open now, so the copy must take in what the write-ahead logs still
  // hold.
  server::BackupDataDir(data, backup);
  server::RestoreDataDir(backup, restored);
  const auto served = BalancesServedFrom(restored, title, devices);
  for (size_t c = 0; c < devices.size(); ++c) EXPECT_GE(served[c], acked[c]) << devices[c];
}

// Each row must throw a runtime_error whose text holds the given words. Afterwards the folder with
// the foreign file is checked for changes, and a backup with a piece missing is tried.
TEST(Backup, NeitherCommandWritesOverFilesThatAreThere) {
  if (OnPostgres()) GTEST_SKIP() << "PostgreSQL is backed up with its own tools";
  ScratchDir dir;
  const std::string data = dir.Path("data"), backup = dir.Path("backup");
  {
    ServerProcess server(data);
    ASSERT_GT(server.Port(), 0);
    httplib::Client http("127.0.0.1", server.Port());
    ASSERT_FALSE(SignIn(http, "one-device").empty());
  }
  server::BackupDataDir(data, backup);
  const std::string kept = dir.Path("kept");
  fs::create_directories(kept);
  // The temporary stream closes at the end of the statement, so the file is complete with its 4
  // bytes, the size checked after the table.
  std::ofstream(kept + "/notes.txt") << "mine";

  struct Case {
    const char* what;
    std::function<void()> run;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a backup into a folder that holds files", [&] { server::BackupDataDir(data, kept); }, "is not empty"},
      {"a restore into a folder that holds files", [&] { server::RestoreDataDir(backup, kept); }, "is not empty"},
      {"a restore over the live data folder", [&] { server::RestoreDataDir(backup, data); }, "is not empty"},
      {"a backup of a folder that is no data folder", [&] { server::BackupDataDir(kept, dir.Path("b2")); },
       "is not a data folder"},
      {"a backup of a PostgreSQL database", [&] { server::BackupDataDir("postgresql://u@h/db", dir.Path("b3")); },
       "its own tools"},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.what << " went ahead";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
    }
  }
  EXPECT_EQ(fs::file_size(kept + "/notes.txt"), 4u);
  EXPECT_FALSE(fs::exists(kept + "/accounts.db"));

  // A backup with a player file gone is refused before anything is made.
  fs::remove(backup + "/players-1.db");
  const std::string target = dir.Path("from-incomplete");
  try {
    server::RestoreDataDir(backup, target);
    ADD_FAILURE() << "an incomplete backup was restored";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("lacks"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace hilo::servertest

// Soak (label `long`): 64 players playing through the game's HTTP client, retries on, while the
// server is killed with -9 every few seconds and started again on the same port. Afterwards every
// balance is its starting balance plus exactly the acknowledged changes, each acknowledged change
// has exactly one ledger entry (nothing applied twice), and every file passes integrity_check.
// HILO_SOAK_SECONDS sets the length of each run (default 60).
//
// The second run aims its kills at the store's rare moments: the server is killed every few
// hundred milliseconds (so kills land inside SQLite's commits and checkpoints), and every third
// restart is itself killed at a random moment of its start, while SQLite recovers its WAL.
//
// The third runs the first on PostgreSQL (test_soak_pg. in ctest, against the suite's throwaway
// server; skipped without HILO_TEST_POSTGRES or HILO_TEST_POSTGRES_FILE): the server dies with
// its transactions in flight, and the clients' retries must still count each change once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ledger_check.h"
#include "server/db.h"
#include "server/storage.h"
#include "server_fixture.h"
#include "server_process.h"

namespace hilo::servertest {
namespace {

using namespace std::chrono_literals;

struct PlayerTally {
  std::string playerId;
  int64_t coinsAdded = 0, staminaDelta = 0;
  int64_t adds = 0, subtracts = 0, reads = 0;
  std::map<std::string, int> failures;  // by error name: each an outcome nobody can know
};

int64_t Query(server::Db& db, const char* sql, const std::string& player, std::string_view text = "") {
  auto s = db.Prepare(sql);
  s->Bind(1, player);
  if (!text.empty()) s->Bind(2, text);
  return s->Step() ? s->Int(0) : -1;
}

struct SoakPlan {
  // The server runs this long between two kills (at random in the span).
  std::chrono::milliseconds minUp, maxUp;
  // Every this many kills the restart is killed too, at a random moment of its start (0: never).
  int killStartEvery = 0;
  // Runs after each kill of the server (numbered from 1), before it starts again.
  std::function<void(int kill)> afterKill;
  // Servers on the one database, killed in turn. With two, each player has a client on each, so
  // both instances change the same balances at once.
  int instances = 1;
};

// `database`: a PostgreSQL database's URL, or "" for a data folder's files.
void RunSoak(const SoakPlan& plan, const std::string& database = "") {
  const int seconds = std::getenv("HILO_SOAK_SECONDS") ? std::atoi(std::getenv("HILO_SOAK_SECONDS")) : 60;
  constexpr int kClients = 64;
  ScratchDir dir;
  const std::string data = database.empty() ? dir.Path("data") : database;
  // The title's grant limits would refuse a soak's pace; they are tested elsewhere.
  const std::string title = WriteTitleConfig(dir, [](nlohmann::json& cfg) {
    for (auto& c : cfg["currencies"]) {
      c.erase("maxAdd");
      c.erase("maxAddsPerMinute");
    }
  });
  const std::vector<std::string> extra = {"--title", title};
  std::vector<std::unique_ptr<ServerProcess>> servers;
  std::vector<int> ports;
  for (int i = 0; i < plan.instances; ++i) {
    servers.push_back(std::make_unique<ServerProcess>(data, 0, extra));
    ports.push_back(servers.back()->Port());
    ASSERT_GT(ports.back(), 0);
  }

  std::atomic<bool> stop{false};
  std::vector<PlayerTally> tallies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      HttpBackendOptions o;
      o.timeout = 5000ms;
      o.retryFor = 30000ms;
      Client c("http://127.0.0.1:" + std::to_string(ports[static_cast<size_t>(i % plan.instances)]), o);
      PlayerTally& t = tallies[static_cast<size_t>(i)];
      auto login = c.LoginDevice(std::string("soak-").append(std::to_string(i / plan.instances)));
      if (!login.value) {
        t.failures["sign-in " + login.ErrorName()]++;
        return;
      }
      t.playerId = c.playerId;
      std::mt19937 rng(static_cast<unsigned>(i));
      while (!stop) {
        int roll = static_cast<int>(rng() % 100);
        if (roll < 60) {
          int32_t amount = 1 + static_cast<int32_t>(rng() % 5);
          auto r = c.Add("CO", amount);
          if (r.value) t.coinsAdded += amount, t.adds++;
          else t.failures[r.ErrorName()]++;
        } else if (roll < 90) {
          auto r = c.Subtract("ST", 1);
          if (r.value) t.staminaDelta -= 1, t.subtracts++;
          else t.failures[r.ErrorName()]++;
        } else {
          auto r = c.Inventory();
          if (r.value) t.reads++;
          else t.failures[r.ErrorName()]++;
        }
      }
    });
  }

  int kills = 0, killedStarting = 0;
  auto lastStart = 100ms;  // how long the last restart took to serve
  std::mt19937 rng(7);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto up = plan.minUp.count() + static_cast<int64_t>(rng() % static_cast<uint64_t>(plan.maxUp.count() - plan.minUp.count() + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(up));
    const size_t victim = static_cast<size_t>(kills % plan.instances);
    const int port = ports[victim];
    servers[victim]->Kill(SIGKILL);
    ++kills;
    if (plan.afterKill) plan.afterKill(kills);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
    if (plan.killStartEvery && kills % plan.killStartEvery == 0) {
      ServerProcess starting(data, port, extra, false);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % static_cast<uint64_t>(
                                                                std::chrono::microseconds(lastStart).count() + 1)));
      starting.Kill(SIGKILL);
      ++killedStarting;
    }
    const auto started = std::chrono::steady_clock::now();
    servers[victim] = std::make_unique<ServerProcess>(data, port, extra);
    ASSERT_EQ(servers[victim]->Port(), port) << "the server did not come back on its port";
    lastStart = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }
  stop = true;
  for (auto& t : clients) t.join();
  for (auto& server : servers) server->Kill(SIGTERM);

  int64_t acknowledged = 0, unknown = 0;
  for (const auto& t : tallies) {
    acknowledged += t.adds + t.subtracts + t.reads;
    for (const auto& [name, n] : t.failures) {
      unknown += n;
      ADD_FAILURE() << t.playerId << ": " << n << " calls ended " << name;
    }
  }
  // A player's clients (one per instance) add up.
  std::map<std::string, PlayerTally> players;
  for (const auto& c : tallies) {
    if (c.playerId.empty()) continue;
    PlayerTally& t = players[c.playerId];
    t.playerId = c.playerId;
    t.coinsAdded += c.coinsAdded, t.staminaDelta += c.staminaDelta, t.adds += c.adds, t.subtracts += c.subtracts;
  }
  for (const auto& [id, t] : players) {
    auto player = database.empty() ? std::make_unique<server::SqliteDb>(server::PlayerDatabasePath(data, t.playerId), true)
                                   : server::Db::ConnectPostgres(database);
    server::Db& db = *player;
    EXPECT_EQ(Query(db, "SELECT amount FROM balances WHERE player_id = ?1 AND code = 'CO'", t.playerId), t.coinsAdded)
        << t.playerId;
    EXPECT_EQ(Query(db, "SELECT amount FROM balances WHERE player_id = ?1 AND code = 'ST'", t.playerId),
              10 + t.staminaDelta)
        << t.playerId;
    EXPECT_EQ(Query(db, "SELECT COUNT(*) FROM ledger WHERE player_id = ?1 AND operation = ?2", t.playerId, "AddCurrency"),
              t.adds)
        << t.playerId;
    EXPECT_EQ(
        Query(db, "SELECT COUNT(*) FROM ledger WHERE player_id = ?1 AND operation = ?2", t.playerId, "SubtractCurrency"),
        t.subtracts)
        << t.playerId;
  }
  std::vector<std::string> files;
  if (database.empty()) {
    files = server::ShardDatabasePaths(data);
    files.push_back(server::AccountsDatabasePath(data));
    files.push_back(server::SessionsDatabasePath(data));
  }
  for (const auto& f : files) {
    server::SqliteDb db(f, true);
    auto s = db.Prepare("PRAGMA integrity_check");
    ASSERT_TRUE(s->Step());
    EXPECT_EQ(s->Text(0), "ok") << f;
  }
  ExpectLedgerReplaysToBalances(data);
  std::printf(
      "soak: %d s, %d clients, %d kill -9 restarts (%d of them killed again while starting), %lld calls acknowledged "
      "(%.0f/s), %lld with an unknown end\n",
      seconds, kClients, kills, killedStarting, static_cast<long long>(acknowledged), double(acknowledged) / seconds,
      static_cast<long long>(unknown));
}

TEST(Soak, KillNineEveryFewSecondsLosesAndDoublesNothing) { RunSoak({2000ms, 4000ms}); }

TEST(Soak, KillsInCommitsCheckpointsAndRestartsLoseAndDoubleNothing) { RunSoak({200ms, 1000ms, 3}); }

TEST(Soak, OnPostgresKillNineEveryFewSecondsLosesAndDoublesNothing) {
  if (!OnPostgres()) GTEST_SKIP() << "needs HILO_TEST_POSTGRES or HILO_TEST_POSTGRES_FILE";
  RunSoak({2000ms, 4000ms}, FreshPostgresDatabase());
}

// Two instances on the database, as behind a balancer, each player played on both at once; each
// kill takes the other instance, so one always serves while its peer dies mid-transaction.
TEST(Soak, OnPostgresTwoInstancesKillNineOfEitherLosesAndDoublesNothing) {
  if (!OnPostgres()) GTEST_SKIP() << "needs HILO_TEST_POSTGRES or HILO_TEST_POSTGRES_FILE";
  SoakPlan plan{1000ms, 3000ms};
  plan.instances = 2;
  RunSoak(plan, FreshPostgresDatabase());
}

// On a Citus cluster (test_soak_citus. in ctest): every other kill of the server takes one of the
// two workers down with kill -9 of its postmaster as well, in turn, and starts it again; the
// changes in flight on it fail, and the clients' retries must still count each change once.
TEST(Soak, OnCitusKillNineOfTheServerAndAWorkerLosesAndDoublesNothing) {
  if (CitusDir().empty()) GTEST_SKIP() << "needs a Citus cluster (HILO_TEST_CITUS_DIR, ctest's citus fixture)";
  const std::string nodes = CitusScript() + " %s " + CitusDir() + " worker%d";
  SoakPlan plan{2000ms, 4000ms};
  plan.afterKill = [&](int kill) {
    if (kill % 2) return;
    const int worker = 1 + (kill / 2) % 2;
    char command[1024];
    std::snprintf(command, sizeof command, nodes.c_str(), "kill", worker);
    ASSERT_EQ(std::system(command), 0) << command;
    std::this_thread::sleep_for(300ms);
    std::snprintf(command, sizeof command, nodes.c_str(), "restart", worker);
    ASSERT_EQ(std::system(command), 0) << command;
  };
  RunSoak(plan, FreshPostgresDatabase());
}

}  // namespace
}  // namespace hilo::servertest

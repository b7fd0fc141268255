// Soak (label `long`): 64 players playing through the game's HTTP client, retries on, while the
// server is killed with -9 every few seconds and started again on the same port. Afterwards every
// balance is its starting balance plus exactly the acknowledged changes, each acknowledged change
// has exactly one ledger entry (nothing applied twice), and every file passes integrity_check.
// HILO_SOAK_SECONDS sets the length (default 60).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ledger_check.h"
#include "server/db.h"
#include "server/store.h"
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

TEST(Soak, KillNineEveryFewSecondsLosesAndDoublesNothing) {
  const int seconds = std::getenv("HILO_SOAK_SECONDS") ? std::atoi(std::getenv("HILO_SOAK_SECONDS")) : 60;
  constexpr int kClients = 64;
  ScratchDir dir;
  const std::string data = dir.Path("data");
  // The title's grant limits would refuse a soak's pace; they are tested elsewhere.
  const std::string title = WriteTitleConfig(dir, [](nlohmann::json& cfg) {
    for (auto& c : cfg["currencies"]) {
      c.erase("maxAdd");
      c.erase("maxAddsPerMinute");
    }
  });
  const std::vector<std::string> extra = {"--title", title};
  auto server = std::make_unique<ServerProcess>(data, 0, extra);
  const int port = server->Port();
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);

  std::atomic<bool> stop{false};
  std::vector<PlayerTally> tallies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      HttpBackendOptions o;
      o.timeout = 5000ms;
      o.retryFor = 30000ms;
      Client c(url, o);
      PlayerTally& t = tallies[static_cast<size_t>(i)];
      auto login = c.LoginDevice(std::string("soak-").append(std::to_string(i)));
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

  int kills = 0;
  std::mt19937 rng(7);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 + rng() % 2000));
    server->Kill(SIGKILL);
    ++kills;
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
    server = std::make_unique<ServerProcess>(data, port, extra);
    ASSERT_EQ(server->Port(), port) << "the server did not come back on its port";
  }
  stop = true;
  for (auto& t : clients) t.join();
  server->Kill(SIGTERM);

  int64_t acknowledged = 0, unknown = 0;
  for (const auto& t : tallies) {
    acknowledged += t.adds + t.subtracts + t.reads;
    for (const auto& [name, n] : t.failures) {
      unknown += n;
      ADD_FAILURE() << t.playerId << ": " << n << " calls ended " << name;
    }
  }
  for (const auto& t : tallies) {
    if (t.playerId.empty()) continue;
    server::Db db(server::PlayerDatabasePath(data, t.playerId), true);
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
  std::vector<std::string> files = server::ShardDatabasePaths(data);
  files.push_back(server::AccountsDatabasePath(data));
  files.push_back(server::SessionsDatabasePath(data));
  for (const auto& f : files) {
    server::Db db(f, true);
    auto s = db.Prepare("PRAGMA integrity_check");
    ASSERT_TRUE(s->Step());
    EXPECT_EQ(s->Text(0), "ok") << f;
  }
  ExpectLedgerReplaysToBalances(data);
  std::printf("soak: %d s, %d clients, %d kill -9 restarts, %lld calls acknowledged (%.0f/s), %lld with an unknown end\n",
              seconds, kClients, kills, static_cast<long long>(acknowledged), double(acknowledged) / seconds,
              static_cast<long long>(unknown));
}

}  // namespace
}  // namespace hilo::servertest

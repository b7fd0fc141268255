// Two server instances over one PostgreSQL database, clients spread over both: the instances
// share nothing but the database, as instances behind a load balancer do.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "ledger_check.h"
#include "server/payout_receiver.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

struct Instance {
  std::unique_ptr<server::HiloServer> server;
  httplib::Client Http() const {
    httplib::Client c("127.0.0.1", server->Port());
    c.set_tcp_nodelay(true);
    c.set_read_timeout(30, 0);
    return c;
  }
};

nlohmann::json PostJson(httplib::Client& c, const std::string& op, const nlohmann::json& body, const std::string& ticket,
                        const std::string& key, int* status) {
  httplib::Headers h;
  if (!ticket.empty()) h.emplace("X-Session-Ticket", ticket);
  if (!key.empty()) h.emplace("Idempotency-Key", key);
  auto res = c.Post(("/api/" + op).c_str(), h, body.dump(), "application/json");
  *status = res ? res->status : 0;
  if (!res) return nlohmann::json();
  return nlohmann::json::parse(res->body, nullptr, false);
}

TEST(TwoInstances, ClientsSpreadOverBothEndOnExactBalancesWithSessionsValidOnEither) {
  if (!OnPostgres()) GTEST_SKIP() << "needs PostgreSQL (HILO_TEST_POSTGRES)";
  ScratchDir dir;
  const std::string database = FreshPostgresDatabase();
  auto start = [&] {
    server::ServerOptions o;
    o.database = database;
    o.databaseConnections = 12;
    o.threads = 32;
    o.titleConfigPath = WriteUnlimitedGrantsTitle(dir);
    return Instance{server::HiloServer::Start(o)};
  };
  Instance a = start(), b = start();
  const Instance* instances[] = {&a, &b};

  // Each player signs in on one instance and is then served by both, alternately, as a load
  // balancer without affinity does. Two players are shared by every client, so the instances'
  // transactions meet on the same rows.
  constexpr int kClients = 16, kOpsEach = 60, kPlayers = 6;
  // A player signs in on one instance; its ticket is then honoured by both.
  std::vector<std::string> tickets(kPlayers);
  for (int p = 0; p < kPlayers; ++p) {
    auto http = instances[p % 2]->Http();
    int status = 0;
    auto login = PostJson(http, "LoginWithDeviceId",
                          {{"titleId", kTitle}, {"androidDeviceId", "two-" + std::to_string(p)}, {"createAccount", true}},
                          "", "", &status);
    ASSERT_EQ(status, 200) << login.dump();
    tickets[p] = login["sessionTicket"];
    // The other instance signs the same device in to the same player.
    auto other = instances[(p + 1) % 2]->Http();
    auto again = PostJson(other, "LoginWithDeviceId",
                          {{"titleId", kTitle}, {"androidDeviceId", "two-" + std::to_string(p)}, {"createAccount", true}},
                          "", "", &status);
    ASSERT_EQ(status, 200) << again.dump();
    EXPECT_EQ(again["playerId"], login["playerId"]);
    EXPECT_EQ(again["newlyCreated"], false);
  }

  std::mutex mutex;
  std::map<int, int64_t> expected;  // player -> sum of acknowledged changes of CO
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client http[2] = {a.Http(), b.Http()};
      for (int i = 0; i < kOpsEach; ++i) {
        int player = (c % 4 == 0) ? 0 : (c % 4 == 1) ? 1 : 2 + (c + i) % (kPlayers - 2);
        bool add = (c + i) % 4 != 0;
        int amount = 1 + (c * 5 + i) % 9;
        int status = 0;
        std::string key = "two-" + std::to_string(c) + "-" + std::to_string(i);
        int to = (c + i) % 2;
        auto reply = PostJson(http[to], add ? "AddCurrency" : "SubtractCurrency",
                              {{"currencyCode", "CO"}, {"amount", amount}}, tickets[player], key, &status);
        if (status != 200) {
          ++failures;
          ADD_FAILURE() << "client " << c << " op " << i << ": " << status << " " << reply.dump();
          continue;
        }
        // Every fifth call is sent again with its key to the other instance, as a client whose
        // reply was lost does: the stored answer comes back and nothing is applied twice.
        if (i % 5 == 0) {
          int again = 0;
          auto replay = PostJson(http[1 - to], add ? "AddCurrency" : "SubtractCurrency",
                                 {{"currencyCode", "CO"}, {"amount", amount}}, tickets[player], key, &again);
          EXPECT_EQ(again, 200) << replay.dump();
          EXPECT_EQ(replay, reply) << "client " << c << " op " << i;
        }
        std::lock_guard lock(mutex);
        expected[player] += add ? amount : -amount;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);

  // Every balance equals the acknowledged sum on both instances, and the ledger holds each change
  // once.
  for (int p = 0; p < kPlayers; ++p)
    for (int i = 0; i < 2; ++i) {
      auto http = instances[i]->Http();
      int status = 0;
      auto inv = PostJson(http, "GetInventory", nlohmann::json::object(), tickets[p], "", &status);
      ASSERT_EQ(status, 200) << inv.dump();
      EXPECT_EQ(inv["balances"]["CO"].get<int64_t>(), expected[p]) << "player " << p;
    }
  {
    auto db = server::Db::ConnectPostgres(database);
    auto s = db->Prepare("SELECT COUNT(*) FROM ledger WHERE operation <> 'Create'");
    ASSERT_TRUE(s->Step());
    EXPECT_EQ(s->Int(0), int64_t{kClients} * kOpsEach);
  }
  a.server->Stop();
  b.server->Stop();
  ExpectLedgerReplaysToBalances(database);
}

// The limits that guard money count in the database: a balancer spreading one player's grants
// (or one address's payout posts) over both instances gives it no more than one instance would,
// and a retry of an acknowledged grant is answered from its key, not counted again.
TEST(TwoInstances, LimitsThatGuardMoneyHoldAcrossBothInstances) {
  if (!OnPostgres()) GTEST_SKIP() << "needs PostgreSQL (HILO_TEST_POSTGRES)";
  ScratchDir dir;
  const std::string database = FreshPostgresDatabase();
  static constexpr int kPerMinute = 6;
  const std::string title = WriteTitleConfig(dir, [](nlohmann::json& cfg) {
    for (auto& c : cfg["currencies"])
      if (c["code"] == "ST") c["maxAddsPerMinute"] = kPerMinute;
  });
  auto start = [&] {
    server::ServerOptions o;
    o.database = database;
    o.databaseConnections = 4;
    o.threads = 8;
    o.titleConfigPath = title;
    return Instance{server::HiloServer::Start(o)};
  };
  Instance a = start(), b = start();
  httplib::Client http[] = {a.Http(), b.Http()};
  int status = 0;
  auto login = PostJson(http[0], "LoginWithDeviceId",
                        {{"titleId", kTitle}, {"androidDeviceId", "limits"}, {"createAccount", true}}, "", "", &status);
  ASSERT_EQ(status, 200) << login.dump();
  const std::string ticket = login["sessionTicket"];
  const nlohmann::json add = {{"currencyCode", "ST"}, {"amount", 1}};
  for (int i = 0; i < kPerMinute; ++i) {
    auto r = PostJson(http[i % 2], "AddCurrency", add, ticket, "limits-" + std::to_string(i), &status);
    ASSERT_EQ(status, 200) << i << ": " << r.dump();
    EXPECT_EQ(r["balance"], 10 + i + 1);
  }
  for (int i = 0; i < 2; ++i) {
    auto refused = PostJson(http[i], "AddCurrency", add, ticket, "limits-over-" + std::to_string(i), &status);
    EXPECT_EQ(refused["error"], "RateLimitExceeded") << "instance " << i << ": " << refused.dump();
    // The first grant's retry on the other instance: its stored answer.
    auto retry = PostJson(http[1 - i], "AddCurrency", add, ticket, "limits-0", &status);
    EXPECT_EQ(status, 200) << retry.dump();
    EXPECT_EQ(retry["balance"], 11);
  }

  // Payout posts from one address, alternately on both: the burst is the address's, not each
  // instance's.
  std::map<int, int> answers;
  for (int i = 0; i < 2 * static_cast<int>(server::PayoutReceiver::kPostBurst); ++i) {
    auto res = http[i % 2].Post("/PaypalPayout.php", "a=b", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    answers[res->status]++;
  }
  EXPECT_GE(answers[429], static_cast<int>(server::PayoutReceiver::kPostBurst) - 1);
}

}  // namespace
}  // namespace hilo::servertest

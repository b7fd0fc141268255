// kill -9 of a serving hilo-server in the middle of a load of grants: after a restart every
// acknowledged grant is there and the database is intact.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ledger_check.h"
#include "server_fixture.h"
#include "server_process.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;

TEST(Crash, AcknowledgedGrantsSurviveKillNine) {
  if (OnPostgres()) GTEST_SKIP() << "kill -9 of the SQLite engine; PostgreSQL keeps its own commits";
  ScratchDir dir;
  std::string dataDir = dir.Path("data");
  std::vector<std::string> devices;
  std::vector<int64_t> acked, sent, lastBalance;
  {
    ServerProcess server(dataDir);
    ASSERT_GT(server.Port(), 0) << "hilo-server did not start (" << HiloServerBinary() << ")";
    // The grants land in every shard, so the kill catches several writers mid-flush.
    devices = DevicesOnEveryShard(server.Port(), dataDir, "crash-device-", 16);
    const size_t kClients = devices.size();
    acked.assign(kClients, 0);
    sent.assign(kClients, 0);
    lastBalance.assign(kClients, 0);
    std::atomic<int64_t> totalAcked{0};
    std::vector<std::atomic<bool>> ready(kClients);
    std::vector<std::thread> threads;
    for (size_t c = 0; c < kClients; ++c) {
      threads.emplace_back([&, c] {
        httplib::Client http("127.0.0.1", server.Port());
        http.set_keep_alive(true);
        http.set_tcp_nodelay(true);
        http.set_read_timeout(5, 0);
        std::string ticket = SignIn(http, devices[c]);
        ready[c] = true;
        if (ticket.empty()) return;
        for (;;) {
          ++sent[c];
          auto res = http.Post("/api/AddCurrency", {{"X-Session-Ticket", ticket}}, R"({"currencyCode":"CO","amount":1})",
                               "application/json");
          if (!res) return;  // the server is gone
          if (res->status != 200) continue;
          ++acked[c];
          lastBalance[c] = json::parse(res->body)["balance"];
          ++totalAcked;
        }
      });
    }
    // Kill in the thick of it: once a fair number of grants have been acknowledged.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (totalAcked < 3000 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    server.Kill(SIGKILL);
    for (auto& t : threads) t.join();
    for (size_t c = 0; c < kClients; ++c) ASSERT_TRUE(ready[c]);
  }

  EXPECT_EQ(IntegrityCheckAll(dataDir), "ok");
  ServerProcess again(dataDir);
  ASSERT_GT(again.Port(), 0);
  httplib::Client http("127.0.0.1", again.Port());
  int64_t total = 0;
  for (size_t c = 0; c < devices.size(); ++c) {
    std::string ticket = SignIn(http, devices[c]);
    ASSERT_FALSE(ticket.empty());
    auto res = http.Post("/api/GetInventory", {{"X-Session-Ticket", ticket}}, "{}", "application/json");
    ASSERT_TRUE(res);
    int64_t balance = json::parse(res->body)["balances"]["CO"];
    // Every acknowledged grant is there; a grant may have committed without its answer arriving.
    EXPECT_GE(balance, acked[c]) << "client " << c;
    EXPECT_GE(balance, lastBalance[c]) << "client " << c;
    EXPECT_LE(balance, sent[c]) << "client " << c;
    total += acked[c];
  }
  EXPECT_GE(total, 3000);
  again.Kill(SIGTERM);
  EXPECT_EQ(IntegrityCheckAll(dataDir), "ok");
  ExpectLedgerReplaysToBalances(dataDir);
}

}  // namespace
}  // namespace hilo::servertest

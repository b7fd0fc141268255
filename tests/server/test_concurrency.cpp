// Many clients changing one player's balances at once: no update is lost and the ledger agrees.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "ledger_check.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

// Half the clients share one hot player; the others work on players spread over every shard.
TEST(Concurrency, ManyClientsOnSharedPlayersEndOnTheExactSumsAndTheLedgersReplay) {
  // Each client keeps a running sum of what it sent, and the sums per device must equal the final
  // balances.
  ServerFixture fx;
  constexpr int kClients = 24;
  constexpr int kRequestsEach = 40;
  std::vector<std::string> devices = {"shared-device"};
  for (auto& d : DevicesOnEveryShard(fx.server->Port(), fx.Storage(), "spread-device-", 6)) devices.push_back(d);
  // Even clients take `devices[0]`, odd ones go round the rest: client 1 gets `devices[1]`, client
  // 3 `devices[2]`, wrapping at the end.
  auto deviceOf = [&](int c) { return c % 2 == 0 ? devices[0] : devices[1 + (c / 2) % (devices.size() - 1)]; };

  std::vector<std::thread> threads;
  // Each thread writes only its own slot and the vectors never grow, so no lock is needed; the
  // main thread reads them after the joins.
  std::vector<int64_t> sums(kClients, 0);
  std::vector<int> failures(kClients, 0);
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      HttpBackendOptions o;
      o.workers = 3;
      Client client(fx.Url(), o);
      if (!client.LoginDevice(deviceOf(c)).value) {
        failures[c] = kRequestsEach;
        return;
      }
      // All requests of this client are in flight together; answers arrive in any order.
      int answered = 0;
      for (int i = 0; i < kRequestsEach; ++i) {
        // Amounts run from 1 to 11. For c = 1, i = 2 the amount is 1 + 13 % 11 = 3, and (2 + 1) %
        // 3 is 0, so 3 is subtracted.
        int32_t amount = 1 + (c * 7 + i * 3) % 11;
        bool add = (i + c) % 3 != 0;
        sums[c] += add ? amount : -amount;
        // `answered` is a plain int, so the callbacks must run on this thread, out of
        // `queue.Drain()` below.
        auto ok = [&](const ModifyCurrencyResult&) { ++answered; };
        auto fail = [&](const BackendError&) {
          ++answered;
          ++failures[c];
        };
        if (add) client.backend->AddCurrency({"CO", amount}, ok, fail);
        else client.backend->SubtractCurrency({"CO", amount}, ok, fail);
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (answered < kRequestsEach && std::chrono::steady_clock::now() < deadline) {
        client.queue.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // A request without an answer by the deadline counts as failed, so a lost one cannot pass
      // silently.
      if (answered < kRequestsEach) failures[c] += kRequestsEach - answered;
    });
  }
  for (auto& t : threads) t.join();
  std::map<std::string, int64_t> expected;
  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(failures[c], 0) << "client " << c;
    // Added up, since several clients can share a device.
    expected[deviceOf(c)] += sums[c];
  }
  for (const auto& device : devices) {
    Client reader(fx.Url());
    ASSERT_TRUE(reader.LoginDevice(device).value);
    EXPECT_EQ(reader.Inventory().value->balances.at("CO"), expected[device]) << device;
  }

  fx.server->Stop();
  ExpectLedgerReplaysToBalances(fx.Storage());
}

// Sixteen sessions of one player each try a single purchase at the same time. A balance check made
// apart from the deduction would let a sixth buyer through.
TEST(Concurrency, RacingPurchasesNeverSpendMoreThanTheBalance) {
  ServerFixture fx;
  Client owner(fx.Url());
  ASSERT_TRUE(owner.LoginDevice("buyer").value);
  // 11999 pays for five purchases at 2000 and leaves 1999, one short of a sixth.
  ASSERT_EQ(owner.Add("CO", 5 * 2000 + 1999).value->balance, 11999);  // enough for exactly five

  constexpr int kBuyers = 16;
  std::atomic<int> bought{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kBuyers; ++i) {
    threads.emplace_back([&] {
      Client c(fx.Url());
      if (!c.LoginDevice("buyer").value) return void(++other);
      auto r = c.Purchase("1 USD For Tier 1 Countries", 2000);
      if (r.value) ++bought;
      else if (r.ErrorName() == "InsufficientFunds") ++refused;
      else ++other;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bought.load(), 5);
  EXPECT_EQ(refused.load(), kBuyers - 5);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(owner.Inventory().value->balances.at("CO"), 1999);
  owner.backend.reset();
  fx.server->Stop();
  ExpectLedgerReplaysToBalances(fx.Storage());
}

}  // namespace
}  // namespace hilo::servertest

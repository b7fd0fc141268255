// A power loss in the middle of a load of grants: hilo-server runs with a shim that keeps each of
// its files as the disk was told to keep it (as of its last fsync/fdatasync, tests/power_loss/
// shim.cpp); after kill -9 those copies replace the files, and the shared-memory index (never
// flushed) is gone. Every acknowledged grant must be there, and the files intact.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "ledger_check.h"
#include "server_fixture.h"
#include "server_process.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

#ifdef HILO_POWER_LOSS_SHIM
// Each file as the disk was told to keep it: its `.synced` copy, or nothing when it was never flushed.
[[maybe_unused]] void LosePower(const std::string& dataDir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dataDir))
    if (e.path().extension() != ".synced") files.push_back(e.path());
  for (const auto& f : files) {
    if (f.filename() == "hilo-server.lock") continue;
    const fs::path copy = f.string() + ".synced";
    if (f.string().ends_with("-shm")) fs::remove(f);
    else if (fs::exists(copy)) fs::rename(copy, f);
    else fs::resize_file(f, 0);
  }
  for (const auto& e : fs::directory_iterator(dataDir))
    if (e.path().extension() == ".synced") fs::remove(e.path());
}
#endif

TEST(PowerLoss, EveryAcknowledgedGrantIsOnTheDisk) {
#ifndef HILO_POWER_LOSS_SHIM
  GTEST_SKIP() << "no shim in sanitizer builds";
#else
  if (OnPostgres()) GTEST_SKIP() << "the embedded engine's files";
  ScratchDir dir;
  const std::string dataDir = dir.Path("data");
  fs::create_directories(dataDir);
  std::vector<std::string> devices;
  std::vector<int64_t> acked, sent;
  ::setenv("LD_PRELOAD", HILO_POWER_LOSS_SHIM, 1);  // inherited by the server, before any thread
  ::setenv("HILO_POWER_LOSS_DIR", fs::canonical(dataDir).c_str(), 1);
  {
    ServerProcess server(dataDir);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("HILO_POWER_LOSS_DIR");
    ASSERT_GT(server.Port(), 0);
    devices = DevicesOnEveryShard(server.Port(), dataDir, "power-", 8);
    acked.assign(devices.size(), 0);
    sent.assign(devices.size(), 0);
    std::atomic<int64_t> total{0};
    std::vector<std::thread> threads;
    for (size_t c = 0; c < devices.size(); ++c)
      threads.emplace_back([&, c] {
        httplib::Client http("127.0.0.1", server.Port());
        http.set_keep_alive(true);
        http.set_read_timeout(5, 0);
        const std::string ticket = SignIn(http, devices[c]);
        if (ticket.empty()) return;
        for (;;) {
          ++sent[c];
          auto res = http.Post("/api/AddCurrency", {{"X-Session-Ticket", ticket}}, R"({"currencyCode":"CO","amount":1})",
                               "application/json");
          if (!res) return;
          if (res->status == 200) {
            ++acked[c];
            ++total;
          }
        }
      });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (total < 400 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    server.Kill(SIGKILL);
    for (auto& t : threads) t.join();
  }
  LosePower(dataDir);
  EXPECT_EQ(IntegrityCheckAll(dataDir), "ok");

  ServerProcess again(dataDir);
  ASSERT_GT(again.Port(), 0);
  httplib::Client http("127.0.0.1", again.Port());
  int64_t total = 0;
  for (size_t c = 0; c < devices.size(); ++c) {
    const std::string ticket = SignIn(http, devices[c]);
    ASSERT_FALSE(ticket.empty()) << "the account of client " << c << " is gone";
    auto res = http.Post("/api/GetInventory", {{"X-Session-Ticket", ticket}}, "{}", "application/json");
    ASSERT_TRUE(res);
    const int64_t balance = json::parse(res->body)["balances"]["CO"];
    EXPECT_GE(balance, acked[c]) << "client " << c;
    EXPECT_LE(balance, sent[c]) << "client " << c;
    total += acked[c];
  }
  EXPECT_GE(total, 400);
  again.Kill(SIGTERM);
  ExpectLedgerReplaysToBalances(dataDir);
#endif
}

}  // namespace
}  // namespace hilo::servertest

// Durable AddCurrency over HTTP on loopback with many keep-alive clients, against the same
// server's no-op endpoint in the same run. Reports requests per second, p99 latency and the ratio,
// for clients that are each their own player (spread over the shards, as real players are) and
// for every client on one hot player (one shard, one writer); every call has a fresh idempotency
// key, as the game sends with each change.
//   HILO_BENCH_CLIENTS (64), HILO_BENCH_SECONDS (3), HILO_BENCH_SHARDS (the server's default),
//   HILO_BENCH_DATA (a folder on the disk under test)
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/hilo_server.h"
#include "server/storage.h"

namespace {

using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

struct LoadResult {
  double rps = 0;
  double p50Ms = 0, p99Ms = 0;
  size_t errors = 0;
};

// Every client sends `body` to `path` back to back for `seconds`, on its own keep-alive connection.
LoadResult Load(int port, const std::vector<std::string>& tickets, const std::string& path, const std::string& body,
                double seconds) {
  size_t n = tickets.size();
  std::vector<std::vector<float>> latencies(n);
  std::vector<size_t> errors(n, 0);
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      // A fresh key per call, as the game sends with every change: each one is a new change, never
      // a retry answered from the stored reply.
      std::string keyPrefix = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(i) + "-";
      for (char ch : path) if (std::isalnum(static_cast<unsigned char>(ch))) keyPrefix += ch;  // keys allow no '/'
      keyPrefix += '-';
      size_t calls = 0;
      latencies[i].reserve(200000);
      while (!go) std::this_thread::yield();
      while (!stop) {
        httplib::Headers h{{"X-Session-Ticket", tickets[i]}, {"Idempotency-Key", keyPrefix + std::to_string(++calls)}};
        auto t0 = Clock::now();
        auto res = c.Post(path.c_str(), h, body, "application/json");
        auto t1 = Clock::now();
        if (!res || res->status != 200) {
          ++errors[i];
          continue;
        }
        latencies[i].push_back(std::chrono::duration<float, std::milli>(t1 - t0).count());
      }
    });
  }
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<float> all;
  LoadResult r;
  for (size_t i = 0; i < n; ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    r.errors += errors[i];
  }
  std::sort(all.begin(), all.end());
  r.rps = static_cast<double>(all.size()) / elapsed;
  if (!all.empty()) {
    r.p50Ms = all[all.size() / 2];
    r.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return r;
}

void BM_DurableAddCurrencyVersusNoop(benchmark::State& state) {
  const int clients = EnvInt("HILO_BENCH_CLIENTS", 64);
  const double seconds = EnvInt("HILO_BENCH_SECONDS", 3);
  std::filesystem::path base = std::getenv("HILO_BENCH_DATA") ? std::getenv("HILO_BENCH_DATA")
                                                              : std::filesystem::current_path().string();
  std::filesystem::path dataDir = base / ("bench-server-data-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dataDir);

  hilo::server::ServerOptions o;
  o.dataDir = dataDir.string();
  // The store is measured, not the title's limits on grants: the hot player would meet them.
  {
    std::ifstream in(hilo::server::DefaultConfigDir() + "/title.json");
    nlohmann::json title = nlohmann::json::parse(in);
    for (auto& c : title["currencies"]) {
      c.erase("maxAdd");
      c.erase("maxAddsPerMinute");
    }
    std::filesystem::create_directories(dataDir);
    o.titleConfigPath = (dataDir / "title-unlimited.json").string();
    std::ofstream(o.titleConfigPath) << title.dump(2);
  }
  o.threads = clients + 32;
  if (int shards = EnvInt("HILO_BENCH_SHARDS", 0); shards > 0) o.shards = static_cast<size_t>(shards);
  hilo::server::KeepFreedMemory();
  auto server = hilo::server::HiloServer::Start(o);

  httplib::Client signIn("127.0.0.1", server->Port());
  signIn.set_tcp_nodelay(true);
  auto ticketFor = [&](const std::string& device) -> std::string {
    nlohmann::json login = {{"titleId", "HILO7D"}, {"androidDeviceId", device}, {"createAccount", true}};
    auto res = signIn.Post("/api/LoginWithDeviceId", login.dump(), "application/json");
    if (!res || res->status != 200) return "";
    return nlohmann::json::parse(res->body)["sessionTicket"];
  };
  std::vector<std::string> own, hot;  // a player per client; one player for all
  // One sign-in for the hot player: a player keeps only a few sessions at once.
  const std::string hotTicket = ticketFor("bench-hot");
  for (int i = 0; i < clients; ++i) {
    own.push_back(ticketFor("bench-" + std::to_string(i)));
    hot.push_back(hotTicket);
    if (own.back().empty() || hot.back().empty()) {
      state.SkipWithError("sign-in failed");
      return;
    }
  }
  const std::string add = R"({"currencyCode":"CO","amount":1})";
  for (auto _ : state) {
    LoadResult noop = Load(server->Port(), own, "/noop", add, seconds);
    LoadResult spread = Load(server->Port(), own, "/api/AddCurrency", add, seconds);
    LoadResult oneHot = Load(server->Port(), hot, "/api/AddCurrency", add, seconds);
    double ratio = noop.rps > 0 ? spread.rps / noop.rps : 0;
    double hotRatio = noop.rps > 0 ? oneHot.rps / noop.rps : 0;
    size_t errors = noop.errors + spread.errors + oneHot.errors;
    state.counters["noop_rps"] = noop.rps;
    state.counters["noop_p99_ms"] = noop.p99Ms;
    state.counters["add_rps"] = spread.rps;
    state.counters["add_p50_ms"] = spread.p50Ms;
    state.counters["add_p99_ms"] = spread.p99Ms;
    state.counters["ratio"] = ratio;
    state.counters["hot_rps"] = oneHot.rps;
    state.counters["hot_p99_ms"] = oneHot.p99Ms;
    state.counters["hot_ratio"] = hotRatio;
    state.counters["errors"] = static_cast<double>(errors);
    std::printf("clients %d, shards %zu: no-op %.0f req/s (p99 %.2f ms); durable AddCurrency, a player each: %.0f req/s "
                "(p50 %.2f ms, p99 %.2f ms), ratio %.2f; one hot player: %.0f req/s (p99 %.2f ms), ratio %.2f; errors %zu\n",
                clients, o.shards, noop.rps, noop.p99Ms, spread.rps, spread.p50Ms, spread.p99Ms, ratio, oneHot.rps,
                oneHot.p99Ms, hotRatio, errors);
    std::fflush(stdout);
  }
  server->Stop();
  std::filesystem::remove_all(dataDir);
}
BENCHMARK(BM_DurableAddCurrencyVersusNoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

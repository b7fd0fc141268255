// The local store's Flush runs once per frame: an idle flush must cost next to nothing, and a
// frame's few changes one small transaction.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "platform/local_store.h"
#include "adapters/local_store_sqlite.h"
#include "platform/log.h"

namespace {

struct Store {
  Store() {
    dir = std::filesystem::temp_directory_path() / ("hilo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    log.SetSink(nullptr);
    store = hilo::OpenSqliteLocalStore(dir / "store.db", log);
    for (int i = 0; i < 200; ++i) store->SetInt("key" + std::to_string(i), i);
    store->Flush();
  }
  ~Store() {
    store.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  hilo::Log log;
  std::unique_ptr<hilo::LocalStore> store;
};

void BM_FlushNothingChanged(benchmark::State& state) {
  Store s;
  for (auto _ : state) s.store->Flush();
}
BENCHMARK(BM_FlushNothingChanged);

void BM_FlushSameValueWritten(benchmark::State& state) {
  Store s;
  for (auto _ : state) {
    s.store->SetInt("key1", 1);
    s.store->Flush();
  }
}
BENCHMARK(BM_FlushSameValueWritten);

// A busy frame: `n` timers and counters changed.
void BM_FlushChanges(benchmark::State& state) {
  Store s;
  int32_t v = 0;
  for (auto _ : state) {
    ++v;
    for (int i = 0; i < state.range(0); ++i) s.store->SetInt("key" + std::to_string(i), v);
    s.store->Flush();
  }
}
BENCHMARK(BM_FlushChanges)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();

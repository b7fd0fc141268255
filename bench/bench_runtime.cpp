// Cost of the runtime's frame: an idle screen of 200 objects with 10 routines waiting, and a
// frame that writes three store values (the game screen's statistics) into the SQLite store.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "platform/local_store.h"
#include "adapters/local_store_sqlite.h"
#include "platform/log.h"
#include "runtime/main_loop_queue.h"
#include "runtime/runtime.h"

namespace hilo {
namespace {

// Times Runtime::Frame under two loads. Fixture writes a screen layout to a temporary folder,
// opens it in a Runtime and runs one frame before the timed loop starts. The component name handed
// to Fixture goes into that layout and so picks the load, Waiter's sleeping routines or
// StatsWriter's store writes.
class Waiter : public Component {
 public:
  void OnStart() override {
    for (int i = 0; i < 10; ++i) StartRoutine("Wait" + std::to_string(i), Loop(i));
  }
  Task Loop(int i) {
    for (;;) co_await Wait(3600.0 + i);
  }
};

class StatsWriter : public Component {
 public:
  int n = 0;
  void OnUpdate() override {
    // Counting up keeps the writes from being all repeats: n = 2 gives 2, 1, 3 and n = 3 gives 3,
    // 1, 4, so only the halved value repeats, on odd frames.
    ++n;
    LocalStore& s = *Svc().store;
    s.SetInt("TotalWinCountSave", n);
    s.SetInt("TotalLoseCountSave", n / 2);
    s.SetInt("TotalPlayedCountSave", n + n / 2);
  }
};

struct Fixture {
  std::filesystem::path dir;
  ComponentRegistry registry;
  Log log;
  MainLoopQueue queue;
  Services services;
  std::unique_ptr<LocalStore> store;
  std::unique_ptr<Runtime> runtime;

  explicit Fixture(const char* component) {
    // The process id separates concurrent runs, but two Fixtures alive in one process would share
    // this folder and its store.
    dir = std::filesystem::temp_directory_path() / ("hilo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    nlohmann::json objects = nlohmann::json::array();
    for (int i = 0; i < 199; ++i)
      objects.push_back({{"name", "Obj" + std::to_string(i)}, {"kind", i % 2 ? "button" : "text"}, {"text", "x"}});
    // The 200th object, and the only one carrying a component.
    objects.push_back({{"name", "Ctl"}, {"components", {{{"type", component}}}}});
    // The temporary stream closes at the end of this statement, so the layout is fully written
    // before OpenScreen.
    std::ofstream(dir / "Bench.json") << nlohmann::json{{"screen", "Bench"}, {"objects", objects}}.dump();
    registry.Add<Waiter>("Waiter");
    registry.Add<StatsWriter>("StatsWriter");
    log.SetSink(nullptr);
    store = OpenSqliteLocalStore(dir / "store.db", log);
    services.log = &log;
    services.queue = &queue;
    services.store = store.get();
    runtime = std::make_unique<Runtime>(services, registry, RuntimeConfig{dir, 0.02, 10, nullptr});
    runtime->SetTimeScale(1.2);
    runtime->OpenScreen("Bench");
    runtime->Frame(1.0 / 60);
  }
  ~Fixture() {
    // The runtime goes first because its services hold a raw pointer to the store, and the store
    // goes before its folder is deleted.
    runtime.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_IdleFrame200Objects10Routines(benchmark::State& state) {
  Fixture f("Waiter");
  for (auto _ : state) f.runtime->Frame(1.0 / 60);
  // Anything but 10 here means the loop timed a different load.
  state.counters["routines"] = static_cast<double>(f.runtime->CurrentScreen()->Routines().Count());
}
BENCHMARK(BM_IdleFrame200Objects10Routines)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FrameWritingThreeStoreValues(benchmark::State& state) {
  Fixture f("StatsWriter");
  for (auto _ : state) f.runtime->Frame(1.0 / 60);
}
BENCHMARK(BM_FrameWritingThreeStoreValues)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace hilo

BENCHMARK_MAIN();

// Frame time of the game screen in the window while dice are thrown (game frame, 3D view, UI,
// present), and the window's peak memory. Run it under Xvfb with Mesa (scripts/xvfb-run-gui.sh);
// with no display it uses SDL's offscreen driver, and without either it reports an error.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/core/game_host.h"
#include "platform/log.h"
#include "app/gui/window.h"
#include "runtime/runtime.h"

namespace hilo {
namespace {

using json = nlohmann::json;

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_GameScreenFrame(benchmark::State& state) {
  if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
  GameOptions go;
  go.backend = GameOptions::BackendKind::Double;
  go.manualClock = true;
  go.scriptedHttp = true;
  go.seed = 1234;
  GameHost host(go);
  host.GetLog().SetSink(nullptr);
  // To the game screen as a player goes, then a throw every 2.5 s or so for as long as it runs.
  json walk = json::parse(R"([
    {"cmd": "until", "screen": "HomeScene", "seconds": 20}, {"cmd": "until", "shown": "AcceptPolicyPageButton", "seconds": 5},
    {"cmd": "press", "object": "AcceptPolicyPageButton"}, {"cmd": "advance", "frames": 3}, {"cmd": "press", "object": "GoToGameSceneButton"},
    {"cmd": "until", "screen": "GameScene", "seconds": 10}, {"cmd": "until", "shown": "Play_Button_Lo", "seconds": 10},
    {"cmd": "press", "object": "Close_Instant_Help_Page_Button", "optional": true}])");
  for (int i = 0; i < 400; ++i) {
    walk.push_back({{"cmd", "until"}, {"shown", "Play_Button_Lo"}, {"seconds", 30}});
    walk.push_back({{"cmd", "press"}, {"object", i % 2 ? "Play_Button_Hi" : "Play_Button_Lo"}});
    walk.push_back({{"cmd", "advance"}, {"frames", 150}});
    // A player closes the lose popup before the next throw.
    walk.push_back({{"cmd", "press"}, {"object", "Close_Round_Lose_Popup_Board_Button"}, {"optional", true}});
  }
  WindowOptions o;
  o.pace = false;
  o.walk = walk;
  o.quitAfterWalk = false;
  o.width = int(state.range(0));
  o.height = int(state.range(1));
  GameWindow window(TargetFor(host), o);
  std::string error;
  if (!window.Open(&error)) {
    state.SkipWithError(("no window: " + error).c_str());
    return;
  }
  host.Launch();
  while (host.GetRuntime().CurrentScreenName() != "GameScene" && window.Step()) {
  }
  for (int i = 0; i < 60; ++i) window.Step();  // warm up: textures, shaders, first die
  const size_t from = window.Stats().frameSeconds.size();
  for (auto _ : state) {
    if (!window.Step()) {
      state.SkipWithError(window.WalkFailed() ? window.WalkError().c_str() : "the window closed");
      break;
    }
  }
  std::vector<double> t(window.Stats().frameSeconds.begin() + long(from), window.Stats().frameSeconds.end());
  if (t.empty()) return;
  std::sort(t.begin(), t.end());
  state.counters["p50_ms"] = t[t.size() / 2] * 1e3;
  state.counters["p99_ms"] = t[std::min(t.size() - 1, t.size() * 99 / 100)] * 1e3;
  state.counters["max_ms"] = t.back() * 1e3;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  state.counters["screen_ok"] = host.GetRuntime().CurrentScreenName() == "GameScene";
}
BENCHMARK(BM_GameScreenFrame)->Args({1000, 960})->Iterations(1800)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hilo

BENCHMARK_MAIN();

// The game screen headless: one frame while the die tumbles (physics, contacts, triggers, the
// controller and the die's components), and one whole round from the press to the judgement.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/core/game_host.h"
#include "dice/dice_controller.h"
#include "simulated/backend_double.h"
#include "platform/log.h"
#include "runtime/runtime.h"

namespace hilo {
namespace {

std::unique_ptr<GameHost> OpenGameScreen() {
  GameOptions o;
  o.backend = GameOptions::BackendKind::Double;
  o.manualClock = true;
  o.scriptedHttp = true;
  o.seed = 99;
  o.startScreen = "GameScene";
  auto host = std::make_unique<GameHost>(o);
  host->GetLog().SetSink(nullptr);
  ScriptedBackend& b = *host->BackendDouble();
  b.SignInAs(b.CreateDeviceAccount("bench-device"));
  b.SetBalance("ST", 1000000);
  host->Launch();
  host->AdvanceGame(3);  // the first die has set the reference
  return host;
}

DiceController& Controller(GameHost& host) { return *host.GetRuntime().Find<DiceController>(); }

// Frames of the first 1.6 s after a throw: the die falls, hits the table, tumbles and settles.
void BM_GameScreenFrameWhileTheDieTumbles(benchmark::State& state) {
  auto host = OpenGameScreen();
  DiceController& dc = Controller(*host);
  constexpr int kTumbleFrames = 80;
  int sinceThrow = kTumbleFrames;
  for (auto _ : state) {
    if (sinceThrow == kTumbleFrames) {
      state.PauseTiming();
      host->AdvanceGame(2.8);  // let the last round be judged
      dc.LoButton();
      sinceThrow = 0;
      state.ResumeTiming();
    }
    host->Frame();
    ++sinceThrow;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GameScreenFrameWhileTheDieTumbles)->Repetitions(7)->ReportAggregatesOnly(true);

// From the press of Lo to the frame that judges the round (2.7 s of game time, 136 frames).
void BM_WholeRound(benchmark::State& state) {
  auto host = OpenGameScreen();
  DiceController& dc = Controller(*host);
  for (auto _ : state) {
    dc.LoButton();
    while (dc.IsRoutineRunning("LoBottunPointUpdateWait")) host->Frame();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WholeRound)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace hilo

BENCHMARK_MAIN();

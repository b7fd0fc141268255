// The die on its table: the cost of physics steps and of a whole throw, and the fairness of the
// die over 60,000 throws made as the round makes them (three seeds of 20,000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/core/face_draws.h"
#include "platform/random.h"

namespace {

using namespace hilo;

std::filesystem::path WorldLayout() {
  if (const char* dir = std::getenv("HILO_LAYOUTS")) return std::filesystem::path(dir) / "GameScene.world.json";
  return std::filesystem::path(HILO_SOURCE_LAYOUTS) / "GameScene.world.json";
}

// One whole throw: a die created at (0, 0, 25), its start, 135 fixed steps (the 2.7 s to the
// judgement) and its removal. Items are fixed steps.
void BM_WholeThrow(benchmark::State& state) {
  auto lab = DieThrowLab::FromFile(WorldLayout());
  Random random(1);
  std::vector<DieDraws> draws;
  for (int i = 0; i < 1024; ++i) draws.push_back(DieThrowLab::Draw(random));
  size_t i = 0;
  for (auto _ : state) {
    DieThrow t = lab->Throw(draws[i++ % draws.size()]);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * 135);
  state.counters["fixed_steps_per_s"] = benchmark::Counter(double(state.iterations()) * 135, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeThrow)->Unit(benchmark::kMillisecond);

// A die at rest on the table: what every later fixed step of a screen costs.
void BM_RestingSteps(benchmark::State& state) {
  auto lab = DieThrowLab::FromFile(WorldLayout());
  Random random(1);
  const DieDraws d = DieThrowLab::Draw(random);
  const int steps = static_cast<int>(state.range(0));
  for (auto _ : state) {
    DieThrow t = lab->Throw(d, steps);
    benchmark::DoNotOptimize(t);
  }
  state.counters["fixed_steps_per_s"] = benchmark::Counter(double(state.iterations()) * steps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RestingSteps)->Arg(135)->Arg(1350)->Unit(benchmark::kMillisecond);

// Not a speed figure: the die's fairness, reported as counters.
void BM_Fairness60000(benchmark::State& state) {
  auto lab = DieThrowLab::FromFile(WorldLayout());
  for (auto _ : state) {
    std::vector<double> rest;
    int total[7] = {};
    int misread = 0, moving = 0, left = 0, through = 0;
    for (int seed = 1; seed <= 3; ++seed) {
      Random random(static_cast<uint64_t>(seed));
      int counts[7] = {};
      for (int i = 0; i < 20000; ++i) {
        DieThrow t = lab->Throw(DieThrowLab::Draw(random));
        ++counts[t.topFace];
        ++total[t.topFace];
        misread += t.readFace != t.topFace;
        moving += t.restTime < 0;
        left += t.leftPlayArea;
        through += t.belowTable;
        if (t.restTime >= 0) rest.push_back(t.restTime);
      }
      double chi2 = 0;
      for (int f = 1; f <= 6; ++f) chi2 += std::pow(counts[f] - 20000 / 6.0, 2) / (20000 / 6.0);
      state.counters["chi2_seed" + std::to_string(seed)] = chi2;
    }
    double chi2 = 0;
    for (int f = 1; f <= 6; ++f) chi2 += std::pow(total[f] - 10000.0, 2) / 10000.0;
    state.counters["chi2_all"] = chi2;
    state.counters["lo_share"] = (total[1] + total[2] + total[3]) / 60000.0;
    state.counters["misread"] = misread;
    state.counters["not_at_rest"] = moving;
    state.counters["left_area"] = left;
    state.counters["through_table"] = through;
    std::sort(rest.begin(), rest.end());
    auto at = [&](double q) { return rest.empty() ? -1.0 : rest[std::min(rest.size() - 1, size_t(q * rest.size()))]; };
    state.counters["rest_p50_s"] = at(0.5);
    state.counters["rest_p99_s"] = at(0.99);
    state.counters["rest_p999_s"] = at(0.999);
    state.counters["rest_max_s"] = rest.empty() ? -1.0 : rest.back();
  }
}
BENCHMARK(BM_Fairness60000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// Frame time of the window on every screen, alone and with each of its pages open (game frame,
// 3D view, UI, present), the game screen with the die tumbling, a frame where nothing changed,
// and the window's peak memory. Run it under Xvfb with Mesa (scripts/bench_window.sh pins it
// to one core); with no display it uses SDL's offscreen driver, and without either it reports
// an error.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/core/automation.h"
#include "app/core/game_host.h"
#include "app/gui/window.h"
#include "platform/log.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {
namespace {

using json = nlohmann::json;

double PeakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// The resident memory now, by kind (smaps_rollup, kB): the peak may be a moment's.
struct RssNow {
  double total = 0, anon = 0, file = 0, shmem = 0;
};
RssNow RssNowMiB() {
  RssNow r;
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  double kb = 0;
  while (in >> key) {
    if (key == "Rss:" && in >> kb) r.total = kb / 1024;
    else if (key == "Anonymous:" && in >> kb) r.anon = kb / 1024;
    else if (key == "Shared_Clean:" || key == "Private_Clean:") {
      if (in >> kb) r.file += kb / 1024;
    }
    in.ignore(1 << 10, '\n');
  }
  // What is neither anonymous nor clean file pages: dirty shared memory (the window's picture).
  r.shmem = std::max(0.0, r.total - r.anon - r.file);
  return r;
}

// What malloc holds for the program now (arenas and large blocks), MiB.
double MallocInUseMiB() {
  const struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / (1 << 20);
}

// With HILO_BENCH_RSS_TRACE set, each new high of the resident memory on stderr, with the frame
// it came in and what malloc held then: where the peak is made, and whether by the heap.
void TraceRss(const std::string& where) {
  static const bool on = std::getenv("HILO_BENCH_RSS_TRACE") != nullptr;
  static double high = 0;
  if (!on) return;
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  const double now = double(resident) * double(getpagesize()) / (1 << 20);
  if (now < high + 0.05) return;
  std::fprintf(stderr, "rss %.1f MiB (+%.1f), malloc %.1f MiB: %s\n", now, now - high, MallocInUseMiB(), where.c_str());
  high = now;
}

// One game in one window for every case, as a player's session would be.
struct Session {
  std::unique_ptr<GameHost> host;
  std::unique_ptr<Automation> automation;
  std::unique_ptr<GameWindow> window;
  std::string error;
  double rssWithoutWindow = 0;

  Session() {
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    GameOptions go;
    go.backend = GameOptions::BackendKind::Double;
    go.manualClock = true;
    go.scriptedHttp = true;
    go.seed = 1234;
    TraceRss("start");
    host = std::make_unique<GameHost>(go);
    rssWithoutWindow = PeakRssMiB();
    TraceRss("game made");
    host->GetLog().SetSink(nullptr);
    automation = std::make_unique<Automation>(*host);
    WindowOptions o;
    o.pace = false;
    window = std::make_unique<GameWindow>(TargetFor(*host), o);
    if (!window->Open(&error)) {
      window.reset();
      return;
    }
    TraceRss("window open");
    host->Launch();
    // The policy accepted once, as a returning player has.
    Run({{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 20}});
    Run({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}});
  }
  ~Session() {
    if (window) window->Close();
  }
  json Run(const json& cmd) { return automation->Execute(cmd); }
  static Session& Get() {
    static Session s;
    return s;
  }
};

Object* Find(Runtime& rt, const std::string& name) { return rt.CurrentScreen() ? rt.CurrentScreen()->Find(name) : nullptr; }

// Frames of `screen` with `page` shown (and every page above it), the die thrown every
// `throwEvery` frames; p50 / p99 of the frames measured.
void ScreenFrames(benchmark::State& state, const std::string& screen, const std::string& page, int throwEvery) {
  Session& s = Session::Get();
  if (!s.window) {
    state.SkipWithError(("no window: " + s.error).c_str());
    return;
  }
  Runtime& rt = s.host->GetRuntime();
  if (screen == "StartScene") s.Run({{"cmd", "backend"}, {"hold", "LoginWithDeviceId"}});  // stays on the start screen
  s.Run({{"cmd", "open"}, {"screen", screen}});
  const std::string where = screen + (page.empty() ? "" : "/" + page);
  for (int i = 0; i < 200 && (rt.CurrentScreenName() != screen || i < 150); ++i) {  // start-up waits
    s.window->Step();
    TraceRss(where + ", opening, frame " + std::to_string(i));
  }
  if (rt.CurrentScreenName() != screen) {
    state.SkipWithError(("did not stay on " + screen + " (now " + rt.CurrentScreenName() + ")").c_str());
    return;
  }
  // The quick help a first visit of the game screen shows goes, unless it is the page measured.
  if (screen == "GameScene" && page != "Instant_Help_Page") s.Run({{"cmd", "call"}, {"handler", "CloseInstantHelpPageButton"}});
  if (!page.empty()) {
    Object* o = Find(rt, page);
    if (!o) {
      state.SkipWithError(("no page " + page).c_str());
      return;
    }
    for (Object* p = o; p; p = p->Parent()) p->SetActive(true);
  }
  for (int i = 0; i < 20; ++i) {
    s.window->Step();
    TraceRss(where + ", warming, frame " + std::to_string(i));
  }
  const size_t from = s.window->Stats().frameSeconds.size();
  int frame = 0;
  for (auto _ : state) {
    if (throwEvery > 0 && frame % throwEvery == 0) {
      state.PauseTiming();
      s.Run({{"cmd", "call"}, {"handler", frame / throwEvery % 2 ? "HiButton" : "LoButton"}});
      state.ResumeTiming();
    }
    ++frame;
    if (!s.window->Step()) {
      state.SkipWithError("the window closed");
      break;
    }
    TraceRss(where + ", frame " + std::to_string(frame));
  }
  std::vector<double> t(s.window->Stats().frameSeconds.begin() + long(from), s.window->Stats().frameSeconds.end());
  if (const char* shots = std::getenv("HILO_BENCH_SHOTS"); shots && *shots) {
    std::string file = screen + (page.empty() ? "" : "-" + page) + (throwEvery < 0 ? "-unchanged" : "") + ".png";
    s.window->SaveScreenshot(std::filesystem::path(shots) / file);
  }
  if (screen == "StartScene") s.Run({{"cmd", "backend"}, {"release", "LoginWithDeviceId"}});
  if (!page.empty())
    if (Object* o = Find(rt, page)) o->SetActive(false);
  if (t.empty()) return;
  std::sort(t.begin(), t.end());
  state.counters["p50_ms"] = t[t.size() / 2] * 1e3;
  state.counters["p99_ms"] = t[std::min(t.size() - 1, t.size() * 99 / 100)] * 1e3;
  state.counters["max_ms"] = t.back() * 1e3;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  const RssNow now = RssNowMiB();
  state.counters["rss_MiB"] = now.total;
  state.counters["rss_anon_MiB"] = now.anon;
  state.counters["rss_file_MiB"] = now.file;
  state.counters["malloc_MiB"] = MallocInUseMiB();
  state.counters["rss_before_window_MiB"] = s.rssWithoutWindow;
}

struct Case {
  const char* screen;
  const char* page;
  int throwEvery;
};

const Case kCases[] = {
    {"StartScene", "", 0},
    {"NoConnectionScene", "", 0},
    {"HomeScene", "", 0},
    {"HomeScene", "Policy_Page", 0},
    {"HomeScene", "Logout_Page", 0},
    {"HomeScene", "Rate_This_App_Page", 0},
    {"HomeScene", "Incentivize_Rate_This_App_Page", 0},
    {"HomeScene", "Failed_To_Get_Incentivize_Rating_Coins_Page", 0},
    {"HomeScene", "App_Update_Page", 0},
    {"HomeScene", "Server_Maintenance_Page", 0},
    {"HomeScene", "Home_Scene_Loading_Page", 0},
    {"AuthenticationScene", "", 0},
    {"HelpScene", "", 0},
    {"PayoutScene", "", 0},
    {"GameScene", "", 165},
    {"GameScene", "Round_Lose_Popup_Board", 165},
    {"GameScene", "Showing_Ads_Page", 165},
    {"GameScene", "Stamina_Reward_Page", 165},
    {"GameScene", "Got_Stamina_Reward_Page", 165},
    {"GameScene", "Stamina_Reward_Failed_Page", 165},
    {"GameScene", "Rate_This_App_Page", 165},
    {"GameScene", "Incentivize_Rate_This_App_Page", 165},
    {"GameScene", "Failed_To_Get_Incentivize_Rating_Coins_Page", 165},
    {"GameScene", "Clicky_Game_Page", 165},
    {"GameScene", "Instant_Help_Page", 165},
    {"GameScene", "Earn_More_Coins_Page", 165},
    {"GameScene", "Exit_Game_Page", 165},
    {"GameScene", "Winning_Clicky_Image", 165},
    // Nothing changes from frame to frame: the cost of a frame that shows the same picture.
    {"HelpScene", "", -1},
};

void RegisterCases() {
  const char* only = std::getenv("HILO_BENCH_SCREEN");
  for (const Case& c : kCases) {
    if (only && *only && std::string(c.screen) != only) continue;
    std::string name = std::string("Frame/") + c.screen + (*c.page ? std::string("/") + c.page : "") +
                       (c.throwEvery > 0 ? "/throwing" : c.throwEvery < 0 ? "/unchanged" : "");
    benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& st) { ScreenFrames(st, c.screen, c.page, c.throwEvery); })
        ->Iterations(300)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace hilo

int main(int argc, char** argv) {
  hilo::RegisterCases();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Where the memory is: the process's mappings after every case, for scripts/bench_window.sh.
  if (const char* smaps = std::getenv("HILO_BENCH_SMAPS"); smaps && *smaps) {
    std::ifstream in("/proc/self/smaps");
    std::ofstream(smaps) << in.rdbuf();
    malloc_stats();
  }
  benchmark::Shutdown();
  return 0;
}

// The ads in the window: the walk of scripts/walks/ads.json (refill pages, a rewarded video, the
// tap game with its native ad, the bonus page and its interstitial) pressed with the mouse on the
// game's own layouts. A playing ad covers the phone while the app is paused; the bonus pays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <stb_image.h>

#include "app/core/game_host.h"
#include "app/gui/window.h"
#include "platform/log.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "simulated/backend_double.h"
#include "support/harness.h"

namespace hilo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Shot {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  bool Near(int x, int y, int r, int g, int b) const {
    const unsigned char* p = &px[(size_t(y) * w + x) * 3];
    return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
  }
};

Shot Load(const fs::path& png) {
  Shot s;
  int n = 0;
  unsigned char* data = stbi_load(png.c_str(), &s.w, &s.h, &n, 3);
  if (data) s.px.assign(data, data + size_t(s.w) * s.h * 3);
  stbi_image_free(data);
  return s;
}

TEST(AdsWindowTest, TheAdsWalkShowsAdsOverThePhoneAndPaysTheBonus) {
  if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
  const fs::path walkFile = fs::path(HILO_SOURCE_LAYOUTS).parent_path() / "scripts" / "walks" / "ads.json";
  ASSERT_TRUE(fs::exists(walkFile));
  GameOptions go = test::DoubleOptions();
  go.manualClock = true;  // fixed frame steps: the walk's seconds do not wait for the real clock
  GameHost host(go);
  host.GetLog().SetSink(nullptr);
  fs::path shots = fs::temp_directory_path() / ("hilo-gui-ads-" + std::to_string(::getpid()));
  if (const char* keep = std::getenv("HILO_GUI_SHOTS"); keep && *keep) shots = fs::path(keep) / "ads";
  WindowOptions o;
  o.hidden = true;
  o.pace = false;
  o.screenshotDir = shots;
  o.walk = json::parse(std::ifstream(walkFile));
  std::map<std::string, bool> covered, paused;
  o.onScreenshot = [&](const fs::path& png, Screen* screen) {
    ASSERT_NE(screen, nullptr);
    const std::string name = png.filename().string();
    const Shot img = Load(png);
    ASSERT_GT(img.w, 0) << name;
    // The ad card's green install button, where the card puts it on the phone (left of its label).
    const CanvasPlacement place = PlaceCanvas(img.w, img.h, true);
    covered[name] = img.Near(int(place.x + 200 * place.scale), int(place.y + 1205 * place.scale), 1, 135, 95);
    paused[name] = host.GetRuntime().Paused() && !host.GetRuntime().Focused();
  };
  host.Launch();
  const int rc = RunWindow(host, o);
  if (covered.empty() && rc == 1) GTEST_SKIP() << "no display for a window";
  EXPECT_EQ(rc, 0) << "the walk stopped; see the log above";
  for (const char* ad : {"04_ad_rewarded.png", "10_ad_interstitial.png"}) {
    EXPECT_TRUE(covered[ad]) << ad;
    EXPECT_TRUE(paused[ad]) << ad;
  }
  for (const char* page : {"02_refill_page.png", "06_clicky_page.png", "09_bonus_page.png", "12_bonus_paid.png"}) {
    EXPECT_FALSE(covered[page]) << page;
    EXPECT_FALSE(paused[page]) << page;
  }
  ScriptedBackend& b = *host.BackendDouble();
  // 40 to start, three taps, one won round and the bonus.
  EXPECT_EQ(b.Balances(b.SignedInPlayer()).at("CO"), 244);
  EXPECT_EQ(b.Balances(b.SignedInPlayer()).at("IR"), 11);
  if (!std::getenv("HILO_GUI_SHOTS")) fs::remove_all(shots);
}

}  // namespace
}  // namespace hilo

// The ads over the phone in the window: a playing ad covers the whole phone, the native card of
// the page under it too, and the install buttons of both install the advertised app.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <stb_image.h>

#include "app/core/game_host.h"
#include "app/gui/window.h"
#include "gui/window_fixture.h"
#include "platform/log.h"
#include "runtime/screen.h"
#include "simulated/ad_network.h"
#include "simulated/simulated_device.h"

namespace hilo {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kAdvertised = "com.example.puzzlegarden";

// The brightness of the window pixel at a point of the phone canvas.
int Brightness(const fs::path& png, CanvasPlacement place, float x, float y) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
  if (!px) return -1;
  const int ix = static_cast<int>(place.x + x * place.scale), iy = static_cast<int>(place.y + y * place.scale);
  const unsigned char* p = &px[(size_t(iy) * w + ix) * 3];
  const int sum = p[0] + p[1] + p[2];
  stbi_image_free(px);
  return sum;
}

TEST(AdsOverlay, APlayingAdCoversTheNativeCardAndBothInstallButtonsInstallTheAdvertisedApp) {
  test::HeadlessDrivers drivers;
  GameHost host(test::DoubleOptions());
  host.GetLog().SetSink(nullptr);
  const fs::path shots = test::ShotDir("ads_overlay");
  WindowOptions o = test::HiddenWindow(json::array(), shots);
  o.audio = false;
  // A rich player's tap game asks for a video first; the page under it holds a native card. The
  // seconds on the page give the network time to load its ads and the card time to show (it
  // waits six seconds when the network was not ready as the page opened).
  o.walk = json::parse(R"([
    {"cmd": "until", "screen": "HomeScene", "seconds": 20},
    {"cmd": "until", "shown": "AcceptPolicyPageButton", "seconds": 5}, {"cmd": "press", "object": "AcceptPolicyPageButton"},
    {"cmd": "store", "key": "instantHelpPageShowingCountKey", "setInt": 3},
    {"cmd": "backend", "balance": {"CO": 250, "CP": 3}},
    {"cmd": "press", "object": "GoToGameSceneButton"}, {"cmd": "until", "screen": "GameScene", "seconds": 10},
    {"cmd": "until", "shown": "Open_Clicky_Page_Button", "seconds": 10},
    {"cmd": "press", "object": "Open_Clicky_Page_Button"}, {"cmd": "advance", "seconds": 7},
    {"cmd": "press", "object": "Start_Playing_Clicky_Game_Button"},
    {"cmd": "until", "shown": "Watch_Ad_For_Start_Clicky_Game_Button", "seconds": 5},
    {"cmd": "press", "object": "Watch_Ad_For_Start_Clicky_Game_Button"}, {"cmd": "advance", "frames": 5},
    {"screenshot": "ad.png"},
    {"cmd": "press", "object": "Ad_Install_Button"}, {"cmd": "advance", "frames": 3},
    {"screenshot": "installed_from_ad.png"},
    {"cmd": "ads", "finish": true}, {"cmd": "advance", "frames": 5},
    {"cmd": "device", "remove": "com.example.puzzlegarden"},
    {"cmd": "press", "object": "Native_Ad_Install_Button"}, {"cmd": "advance", "frames": 3},
    {"screenshot": "installed_from_card.png"}
  ])");
  std::vector<bool> installedAt;
  int cardUnderAd = -1, cardAfterAd = -1, nativeShows = 0;
  GameWindow* window = nullptr;
  o.onScreenshot = [&](const fs::path& png, Screen*) {
    installedAt.push_back(host.Device().IsPackageInstalled(kAdvertised));
    // The middle of the native card's holder on the tap game's page.
    const int b = Brightness(png, window->Canvas(), 540, 1590);
    if (png.filename() == "ad.png") {
      cardUnderAd = b;
      nativeShows = host.Ads().NativeShows();
    }
    if (png.filename() == "installed_from_card.png") cardAfterAd = b;
  };
  GameWindow w(TargetFor(host), o);
  window = &w;
  std::string error;
  if (!test::RunToEnd(w, [&] { host.Launch(); }, &error)) GTEST_SKIP() << "no display for a window: " << error;
  ASSERT_FALSE(w.WalkFailed()) << w.WalkError();
  w.Close();
  EXPECT_EQ(installedAt, (std::vector<bool>{false, true, true}));
  EXPECT_GT(nativeShows, 0) << "no native card on the page";
  EXPECT_LT(cardUnderAd, 150) << "the native card shows through the playing ad";
  EXPECT_GT(cardAfterAd, 600) << "the native card is back once the ad has closed";
  if (!std::getenv("HILO_GUI_SHOTS")) fs::remove_all(shots);
}

// The panel's figures are the simulated services' own: set by a command once the panel is up,
// they read as in a window whose services had them from the start.
TEST(AdsOverlay, ThePanelShowsTheServicesFiguresHoweverTheyWereSet) {
  test::HeadlessDrivers drivers;
  const fs::path shots = fs::temp_directory_path() / ("hilo-gui-panel-figures-" + std::to_string(::getpid()));
  const struct {
    const char* what;
    json set, asServiceHasThem;
  } cases[] = {
      {"ads", {{"cmd", "ads"}, {"loadSeconds", 0}, {"adSeconds", 42}, {"fillRate", 0.25}},
       {{"cmd", "ads"}, {"loadSeconds", 0}, {"adSeconds", 42}, {"fillRate", 0.25}}},
      {"surveys", {{"cmd", "surveys"}, {"provider", "wall"}, {"reward", 275}},
       {{"cmd", "surveys"}, {"provider", "wall"}, {"reward", 275}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same frames either way; only when the figures are set differs.
    const json walks[2] = {
        json::array({c.asServiceHasThem, {{"cmd", "advance"}, {"frames", 6}}, {{"cmd", "advance"}, {"frames", 1}},
                     {{"cmd", "advance"}, {"frames", 3}}, {{"screenshot", "0.png"}}}),
        json::array({{{"cmd", "advance"}, {"frames", 1}}, {{"cmd", "advance"}, {"frames", 6}}, c.set,
                     {{"cmd", "advance"}, {"frames", 3}}, {{"screenshot", "1.png"}}}),
    };
    std::vector<unsigned char> px[2];
    int w = 0, h = 0;
    for (int i = 0; i < 2; ++i) {
      GameHost host(test::DoubleOptions());
      host.GetLog().SetSink(nullptr);
      WindowOptions o = test::HiddenWindow(json::array(), shots);
      o.audio = false;
      o.height = 1500;  // the whole panel, its Surveys section too
      o.walk = walks[i];
      GameWindow window(TargetFor(host), o);
      std::string error;
      if (!window.Open(&error)) GTEST_SKIP() << "no display for a window: " << error;
      host.Launch();
      while (window.Step()) {
      }
      ASSERT_FALSE(window.WalkFailed()) << window.WalkError();
      int n = 0;
      unsigned char* data = stbi_load((shots / (std::to_string(i) + ".png")).c_str(), &w, &h, &n, 3);
      ASSERT_NE(data, nullptr);
      px[i].assign(data, data + size_t(w) * h * 3);
      stbi_image_free(data);
    }
    // The panel below its top lines (the frame time, game time and clock lines may differ).
    const int x0 = w - 390;
    int differing = 0;
    for (int y = 480; y < h; ++y)
      for (int x = x0; x < w; ++x)
        if (std::memcmp(&px[0][(size_t(y) * w + x) * 3], &px[1][(size_t(y) * w + x) * 3], 3) != 0) ++differing;
    EXPECT_EQ(differing, 0) << "the panel shows other figures than the service has";
  }
  fs::remove_all(shots);
}

}  // namespace
}  // namespace hilo

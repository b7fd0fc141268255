// The offers in the window, on the embedded server: the offer page shows the icons the server
// serves, and a survey being taken covers the phone with the provider's card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <stb_image.h>

#include "app/core/game_host.h"
#include "app/gui/window.h"
#include "platform/log.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "simulated/simulated_survey_provider.h"
#include "gui/window_fixture.h"

namespace hilo {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// A screenshot as packed RGB, three bytes a pixel, row after row from the top. For a file that
// can't be opened w and h stay 0 and px stays empty, so check w before calling At, which does no
// bounds check.
struct Shot {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  const unsigned char* At(int x, int y) const { return &px[(size_t(y) * w + x) * 3]; }
};

Shot Load(const fs::path& png) {
  Shot s;
  int n = 0;
  // The 3 asks for RGB whatever channels the file has (n gets the file's own count), which is what
  // the stride in At relies on.
  unsigned char* data = stbi_load(png.c_str(), &s.w, &s.h, &n, 3);
  if (data) s.px.assign(data, data + size_t(s.w) * s.h * 3);
  stbi_image_free(data);
  return s;
}

// The window pixel at the centre of an object of the phone canvas.
const unsigned char* CentreOf(const Shot& shot, const Object& o, CanvasPlacement place) {
  // An object's rectangle is relative to its parent, so the origins of all its parents are added
  // before the canvas is mapped to the window. An object at x 100, 60 wide, in a parent at 40 has
  // its centre at 170; with a scale of 0.5 and the canvas at 20, that is window pixel 105.
  Rect r = o.GetRect();
  for (const Object* p = o.Parent(); p; p = p->Parent()) {
    r.x += p->GetRect().x;
    r.y += p->GetRect().y;
  }
  const int x = static_cast<int>(place.x + (r.x + r.w / 2) * place.scale);
  const int y = static_cast<int>(place.y + (r.y + r.h / 2) * place.scale);
  // A centre outside the window reads the nearest edge pixel instead of memory beyond the picture.
  // The pointer leads into the shot's own pixels and lasts no longer than they do.
  return shot.At(std::clamp(x, 0, shot.w - 1), std::clamp(y, 0, shot.h - 1));
}

TEST(OffersWindow, TheOfferPageShowsTheServedIconsAndASurveyIsTakenOnACard) {
  test::HeadlessDrivers drivers;
  GameOptions go;
  go.manualClock = true;
  GameHost host(go);
  host.GetLog().SetSink(nullptr);
  const fs::path shots = test::ShotDir("offers");
  WindowOptions o = test::HiddenWindow(json::array(), shots);
  o.walk = json::parse(R"([
    {"cmd": "until", "screen": "HomeScene", "seconds": 20},
    {"cmd": "until", "shown": "AcceptPolicyPageButton", "seconds": 5}, {"cmd": "press", "object": "AcceptPolicyPageButton"},
    {"cmd": "store", "key": "instantHelpPageShowingCountKey", "setInt": 3},
    {"cmd": "press", "object": "GoToGameSceneButton"}, {"cmd": "until", "screen": "GameScene", "seconds": 10},
    {"cmd": "until", "shown": "Open_Zavideva_Offers_Page_Button", "seconds": 10},
    {"cmd": "press", "object": "Open_Zavideva_Offers_Page_Button"},
    {"cmd": "press", "object": "Close_Zavideva_App_List_Intro_Button"}, {"cmd": "advance", "frames": 20},
    {"screenshot": "offers.png"},
    {"cmd": "press", "object": "Open_Zavideva_Cancel_Page_Button"}, {"cmd": "press", "object": "Yes_Close_Zavideva_Offer_Page_Button"},
    {"cmd": "until", "shown": "Open_Affiliate_Offers_Page_Button", "seconds": 5},
    {"cmd": "press", "object": "Open_Affiliate_Offers_Page_Button"}, {"cmd": "advance", "frames": 5},
    {"screenshot": "affiliate.png"},
    {"cmd": "press", "object": "Close_Affiliate_Offers_Page_Button"}, {"cmd": "press", "object": "Yes_Cancel_Affiliate_Offer_Page_Button"},
    {"cmd": "press", "object": "Open_Survey_Reward_Page_Button"}, {"cmd": "press", "object": "Start_Reward_Center_Button"},
    {"cmd": "advance", "frames": 5}, {"screenshot": "survey.png"}
  ])");
  // These turn true only at the end of their checks in the callback. Without them, a screenshot
  // that never came, or an ASSERT that left the callback early, could go unnoticed as a check not
  // made.
  bool iconsChecked = false, cardChecked = false;
  // The callback needs the window's canvas, but the options holding it must be ready before the
  // window is built. It captures this pointer by reference, and the pointer is set before the walk
  // runs.
  GameWindow* window = nullptr;
  o.onScreenshot = [&](const fs::path& png, Screen* screen) {
    ASSERT_NE(screen, nullptr);
    Shot shot = Load(png);
    ASSERT_GT(shot.w, 0);
    const CanvasPlacement place = window->Canvas();
    if (png.filename() == "offers.png") {
      // The lucky wheel's hub: its cream centre, not the slot's placeholder.
      Object* icon = screen->Find("AppIconOfSlot1");
      ASSERT_TRUE(icon && icon->Sprite());
      const unsigned char* c = CentreOf(shot, *icon, place);
      EXPECT_GT(c[0], 230);
      EXPECT_GT(c[1], 200);
      EXPECT_GT(c[2], 90);
      for (const char* name : {"AppIconOfSlot2", "AppIconOfSlot3", "AppIconOfSlot4"}) EXPECT_TRUE(screen->Find(name)->Sprite()) << name;
      iconsChecked = true;
    }
    if (png.filename() == "affiliate.png") {
      EXPECT_TRUE(screen->Find("Affiliate_Offer_Page")->ActiveInHierarchy());
    }
    if (png.filename() == "survey.png") {
      EXPECT_TRUE(host.SurveyProvider("centre")->OpenCard().open);
      // The card covers the phone: its light page where the table was.
      const unsigned char* c = shot.At(static_cast<int>(place.x + 540 * place.scale), static_cast<int>(place.y + 1700 * place.scale));
      // The three channels add up to 765 at most, so over 600 means an average above 200 each: a
      // light pixel.
      EXPECT_GT(c[0] + c[1] + c[2], 600);
      cardChecked = true;
    }
  };
  GameWindow w(TargetFor(host), o);
  window = &w;
  std::string error;
  // Without a display the test is skipped here, before the flags are checked, as they would still
  // be false.
  if (!test::RunToEnd(w, [&] { host.Launch(); }, &error)) GTEST_SKIP() << "no display for a window: " << error;
  // EXPECT rather than ASSERT, so that after a failed walk the window is still closed and the
  // flags tell which checks were reached.
  EXPECT_FALSE(w.WalkFailed()) << w.WalkError();
  w.Close();
  EXPECT_TRUE(iconsChecked);
  EXPECT_TRUE(cardChecked);
  if (!std::getenv("HILO_GUI_SHOTS")) fs::remove_all(shots);
}

}  // namespace
}  // namespace hilo

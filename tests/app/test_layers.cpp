// The layering rule on the game's own screens: every page, banner and tooltip of every screen,
// shown over what the screen shows when it opens, lies over nothing of its layer it does not say
// it may, and no control is drawn over a shown banner, tooltip or toast (the walks of the window
// tests check the same on the way the game really goes). And the rule itself, on a small screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/game_host.h"
#include "runtime/layers.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace hilo::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::vector<std::string> Screens() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(DefaultLayoutsDir())) {
    if (e.path().extension() != ".json") continue;
    const json doc = json::parse(std::ifstream(e.path()), nullptr, false);
    if (doc.is_object() && doc.contains("screen")) out.push_back(doc["screen"].get<std::string>());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Layers, EveryPageOfEveryScreenLiesOverNothingItDoesNotDeclare) {
  const std::vector<std::string> screens = Screens();
  ASSERT_GE(screens.size(), 7u);
  std::set<std::string> conflicts;
  int pages = 0;
  for (const std::string& name : screens) {
    Harness h;
    h.Host().Launch();
    h.Frames(1);
    h.Rt().OpenScreen(name);
    h.Frames(2);
    ASSERT_EQ(h.Rt().CurrentScreenName(), name);
    Screen& screen = *h.Rt().CurrentScreen();
    for (const LayerConflict& c : FindLayerConflicts(screen)) conflicts.insert(name + " at start: " + c.Describe());
    std::vector<Object*> all;
    screen.Root().ForEach([&](Object& o) {
      if (o.Kind() == ObjectKind::Page || !o.Layer().empty()) all.push_back(&o);
    });
    for (Object* page : all) {
      ++pages;
      // The page and what holds it shown, as the game shows it; the rest as it was.
      std::vector<std::pair<Object*, bool>> before;
      for (Object* p = page; p && p != &screen.Root(); p = p->Parent()) {
        before.push_back({p, p->ActiveSelf()});
        p->SetActive(true);
      }
      for (const LayerConflict& c : FindLayerConflicts(screen)) conflicts.insert(name + " with " + page->Name() + ": " + c.Describe());
      for (auto& [p, was] : before) p->SetActive(was);
    }
  }
  EXPECT_GT(pages, 100);
  EXPECT_TRUE(conflicts.empty()) << conflicts.size() << " conflicts:\n" << ::testing::PrintToString(conflicts);
}

// The rule on a small screen: two banners that overlap are told, unless one says it may lie
// over the other; a button over a banner is told, a page's own button is not.
TEST(Layers, OverlapsOfOneLayerAreToldUnlessDeclared) {
  hilo::testing::TempDir dir;
  std::ofstream(dir.path() / "LayerScene.json") << R"({"screen": "LayerScene", "objects": [
    {"name": "A", "kind": "image", "layer": "banner", "rect": [0, 0, 500, 100]},
    {"name": "B", "kind": "image", "layer": "banner", "rect": [400, 50, 500, 100]},
    {"name": "C", "kind": "image", "layer": "banner", "overlaps": ["A"], "rect": [350, 60, 100, 100]},
    {"name": "Over", "kind": "button", "rect": [450, 0, 40, 40]},
    {"name": "P", "kind": "page", "layer": "page", "rect": [0, 500, 1080, 500], "children": [
      {"name": "P_Button", "kind": "button", "rect": [0, 0, 100, 100]}]},
    {"name": "Q", "kind": "page", "layer": "page", "active": false, "rect": [0, 700, 1080, 500]}
  ]})";
  GameOptions o = DoubleOptions();
  o.layoutsDir = dir.path();
  o.startScreen = "LayerScene";
  Harness h(o);
  h.Host().Launch();
  h.Frames(1);
  Screen& s = *h.Rt().CurrentScreen();
  EXPECT_EQ(FindLayerConflicts(s), (std::vector<LayerConflict>{{"banner", "A", "B"}, {"banner", "A", "Over"}, {"banner", "B", "C"}}));
  EXPECT_TRUE(h.Logged("Layers: 'B' lies over 'A' (banner) on LayerScene"));
  s.Find("Q")->SetActive(true);
  h.Frames(1);
  EXPECT_TRUE(h.Logged("Layers: 'Q' lies over 'P' (page) on LayerScene"));
  s.Find("Q")->SetOverlaps({"P"});
  EXPECT_EQ(FindLayerConflicts(s).size(), 3u);
}

TEST(Layers, AnUnknownLayerOrOverlapFailsAtLoad) {
  for (const char* bad : {R"({"name": "A", "kind": "image", "layer": "floor"})",
                          R"({"name": "A", "kind": "image", "layer": "banner", "overlaps": ["Nobody"]})"}) {
    hilo::testing::TempDir dir;
    std::ofstream(dir.path() / "BadScene.json") << R"({"screen": "BadScene", "objects": [)" << bad << "]}";
    GameOptions o = DoubleOptions();
    o.layoutsDir = dir.path();
    o.startScreen = "BadScene";
    Harness h(o);
    EXPECT_THROW(h.Rt().OpenScreen("BadScene"), LayoutError) << bad;
  }
}

}  // namespace
}  // namespace hilo::test

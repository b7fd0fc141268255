// The 3D view's model of a screen, without GL: pips that read on every die colour, and a die
// that always comes to rest in view, clear of the result texts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/core/automation.h"
#include "app/gui/scene_model.h"
#include "runtime/object.h"
#include "runtime/screen.h"
#include "support/harness.h"

namespace hilo {
namespace {

float Luminance(Color c) {
  auto lin = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
  return 0.2126f * lin(c.r) + 0.7152f * lin(c.g) + 0.0722f * lin(c.b);
}

float Contrast(Color a, Color b) {
  float la = Luminance(a), lb = Luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05f) / (lb + 0.05f);
}

// The game's fifteen die colours; pips must stand out on each (4.5:1, as small text must).
TEST(SceneModel, PipsContrastWithEveryDieColour) {
  const Color colours[] = {{0.6090705f, 1, 0.2122642f},   {0.2891673f, 0.5754717f, 0}, {0.5620995f, 0.6132076f, 0},
                           {0.6981132f, 0.4697165f, 0},   {1, 0.2907458f, 0.2122642f}, {1, 0.3160377f, 0.5168099f},
                           {0.619078f, 0.3443396f, 1},    {0.3160377f, 0.3607862f, 1}, {0.2783019f, 0.3f, 1},
                           {0, 0.5243179f, 1},            {0, 0.6320754f, 0.492968f},  {0, 0.6603774f, 0.07320274f},
                           {0.75f, 0.75f, 0.75f},         {0.5f, 0.5f, 0.5f},          {0.35f, 0.35f, 0.35f}};
  int number = 0;
  for (const Color& c : colours) {
    ++number;
    EXPECT_GE(Contrast(c, PipColorFor(c)), 4.5f) << "colour " << number;
  }
}

Rect OnCanvas(const Object& o) {
  Rect r = o.GetRect();
  for (const Object* p = o.Parent(); p; p = p->Parent()) {
    r.x += p->GetRect().x;
    r.y += p->GetRect().y;
  }
  return r;
}

bool Overlap(const Rect& a, float x0, float y0, float x1, float y1) { return a.x < x1 && x0 < a.x + a.w && a.y < y1 && y0 < a.y + a.h; }

// Many throws on the game's own screen: every resting die lies wholly inside the 3D view, and no
// result text (the win banner, the lose card, the clicky point) covers it.
TEST(GameSceneView, EveryThrowRestsInViewClearOfTheResults) {
  test::Harness h;
  // No ads: a playing ad pauses the game, and this is about where dice come to rest.
  Automation automation(h.Host());
  ASSERT_TRUE(automation.Execute({{"cmd", "ads"}, {"fill", false}}).value("ok", false));
  h.Host().Launch();
  ASSERT_TRUE(h.ReachScreen("HomeScene"));
  h.Advance(0.5);
  h.Call("AcceptPolicyPageButton");
  h.Call("GoToGameSceneButton");
  ASSERT_TRUE(h.ReachScreen("GameScene"));
  h.Frames(2);
  h.AdvanceGame(3);
  ASSERT_NE(h.Rt().CurrentScreen()->Find("Dice_View"), nullptr);
  Screen& screen = *h.Rt().CurrentScreen();
  const Rect view = OnCanvas(h.Obj("Dice_View"));
  const char* results[] = {"Win_Show_Text_Background", "Round_Lose_Popup_Board", "Winning_Clicky_Image"};
  const int kThrows = 250;
  int outOfView = 0, covered = 0;
  std::set<std::string> coveredBy;
  std::vector<std::string> misread;
  int checked = 0;
  std::set<std::pair<int, int>> restingPlaces;  // the throws land in many places
  for (int i = 0; i < kThrows; ++i) {
    h.Call(i % 2 ? "HiButton" : "LoButton");
    h.AdvanceGame(2.8);
    const CameraView cam = CameraFor(screen, view.w / view.h);
    const SceneModel scene = SceneModel::Of(screen);
    const SceneItem* die = nullptr;
    for (const SceneItem& it : scene.items)
      if (it.die) die = &it;
    if (!die) {
      // A page that hides the die on purpose (a bonus or rating page): it still landed.
      h.Call("CloseRoundLosePopupBoard");
      continue;
    }
    ++checked;
    restingPlaces.insert({int(std::floor(die->pos.x)), int(std::floor(die->pos.z))});
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (int c = 0; c < 8; ++c) {
      const float lx = (c & 1) ? 1.f : -1.f, ly = (c & 2) ? 1.f : -1.f, lz = (c & 4) ? 1.f : -1.f;
      const float* m = die->model.m;
      const Vec3 w{m[0] * lx + m[4] * ly + m[8] * lz + m[12], m[1] * lx + m[5] * ly + m[9] * lz + m[13], m[2] * lx + m[6] * ly + m[10] * lz + m[14]};
      float sx = 0, sy = 0;
      ASSERT_TRUE(Project(cam, w, view.x, view.y, view.w, view.h, sx, sy));
      x0 = std::min(x0, sx), y0 = std::min(y0, sy), x1 = std::max(x1, sx), y1 = std::max(y1, sy);
    }
    if (x0 < view.x || y0 < view.y || x1 > view.x + view.w || y1 > view.y + view.h) ++outOfView;
    for (const char* name : results)
      if (h.Obj(name).ActiveInHierarchy() && Overlap(OnCanvas(h.Obj(name)), x0, y0, x1, y1)) {
        ++covered;
        coveredBy.insert(name);
      }
    // Nor does anything that stays over the table (buttons, cards): pages that hide the die on
    // purpose are another matter.
    bool afterView = false;
    screen.Root().ForEach([&](Object& o) {
      if (&o == &h.Obj("Dice_View")) afterView = true;
      if (!afterView || &o == &screen.Root() || o.Removed() || !o.ActiveInHierarchy()) return;
      for (const Object* p = &o; p; p = p->Parent())
        if (p->Kind() == ObjectKind::Page) return;
      const bool drawn = o.Kind() == ObjectKind::Button || o.Props().contains("background");
      const Rect r = OnCanvas(o);
      if (drawn && r.w > 0 && r.h > 0 && r.w < 1080 && Overlap(r, x0, y0, x1, y1)) {
        ++covered;
        coveredBy.insert(o.Name());
      }
    });
    // The pips on top are the face the round read, as the result says.
    {
      const Quat q = die->object->WorldRotation();
      const Vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
      int up = 0;
      for (int a = 1; a < 6; ++a)
        if (q.Rotate(axes[a]).y > q.Rotate(axes[up]).y) up = a;
      const int onTop = DieFaces(*die->object)[up];
      const std::string said = h.Obj("Win_Show_Text_Background").ActiveInHierarchy() ? h.Text("Win_Show_Detail_Text") : h.Text("Round_Lose_Detail_Text");
      if (said.rfind("You threw " + std::to_string(onTop), 0) != 0) misread.push_back(said + " / on top " + std::to_string(onTop));
    }
    h.Call("CloseRoundLosePopupBoard");
  }
  EXPECT_TRUE(misread.empty()) << misread.size() << " of " << kThrows << ": " << ::testing::PrintToString(misread);
  EXPECT_GT(checked, 120);
  EXPECT_GT(restingPlaces.size(), 25u);
  EXPECT_EQ(outOfView, 0) << "of " << kThrows << " throws";
  EXPECT_EQ(covered, 0) << "of " << kThrows << " throws, by " << ::testing::PrintToString(coveredBy);
}

}  // namespace
}  // namespace hilo

// What the window draws again between two frames: object by object, as a few rectangles, and
// a picture drawn that way that looks the same as one drawn whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/core/automation.h"
#include "app/core/game_host.h"
#include "app/gui/canvas_layer.h"
#include "app/gui/window.h"
#include "platform/log.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "support/harness.h"
#include "gui/window_fixture.h"

namespace hilo {
namespace {

using json = nlohmann::json;

// A square of two triangles at (x, y), `s` wide, in one colour.
void Square(CanvasFrame& f, float x, float y, float s, ImU32 col) {
  const ImVec2 p[4] = {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
  const int idx[6] = {0, 1, 2, 0, 2, 3};
  for (int t = 0; t < 2; ++t) {
    CanvasFrame::Tri tri{};
    for (int k = 0; k < 3; ++k) tri.v[k] = {p[idx[t * 3 + k]], {0, 0}, col};
    tri.clip = {0, 0, 1000, 1000};
    tri.texture = nullptr;
    f.Add(tri);
  }
}

struct Drawn {
  uint64_t key;
  float x, y, s;
  ImU32 col;
};

// A frame of objects (one square each), marked as the canvas marks them.
CanvasFrame FrameOf(const std::vector<Drawn>& objects) {
  CanvasFrame f;
  f.bounds = {0, 0, 1000, 1000};
  CanvasFrame::Marks marks;
  for (const Drawn& d : objects) {
    marks.push_back({d.key, f.tris.size()});
    Square(f, d.x, d.y, d.s, d.col);
  }
  // The segments as CanvasFrame::Of makes them from the marks.
  for (size_t m = 0; m < marks.size(); ++m) {
    const size_t first = marks[m].second, end = m + 1 < marks.size() ? marks[m + 1].second : f.tris.size();
    CanvasFrame::Segment s{marks[m].first, first, end - first, 0, {}};
    const Drawn& d = objects[m];
    s.hash = (uint64_t(d.col) << 32) ^ uint64_t(d.x * 7 + d.y * 131 + d.s * 1031);
    s.rect = {d.x - 1, d.y - 1, d.x + d.s + 1, d.y + d.s + 1};
    f.segments.push_back(s);
  }
  return f;
}

const ImU32 kRed = IM_COL32(255, 0, 0, 255), kBlue = IM_COL32(0, 0, 255, 255), kGreen = IM_COL32(0, 255, 0, 255);

// The coin text at the top, a die in the middle and the confetti drawn last all change: each
// costs its own rectangle, not the box around all of them (which a comparison of the common
// beginning and end gave: the whole canvas).
TEST(CanvasDamage, ObjectsThatChangeFarApartAreDrawnAgainApart) {
  struct Case {
    const char* what;
    std::vector<Drawn> before, after;
    float maxArea;  // of all the damage
    size_t rects;
  };
  const std::vector<Drawn> base = {{10, 0, 0, 1000, kBlue}, {11, 20, 20, 40, kRed}, {12, 480, 480, 40, kRed}, {1, 900, 900, 40, kGreen}};
  auto with = [&](std::initializer_list<std::pair<size_t, Drawn>> changes, std::vector<Drawn> v) {
    for (auto& [i, d] : changes) v[i] = d;
    return v;
  };
  const Case cases[] = {
      {"nothing changed", base, base, 0, 0},
      {"one colour", base, with({{1, {11, 20, 20, 40, kGreen}}}, base), 42 * 42, 1},
      {"top and bottom", base, with({{1, {11, 20, 20, 40, kGreen}}, {3, {1, 910, 900, 40, kGreen}}}, base), 42 * 42 + 52 * 42, 2},
      {"an object moved", base, with({{2, {12, 900, 100, 40, kRed}}}, base), 2 * 42 * 42, 2},
      {"an object went", base, {base[0], base[1], base[3]}, 42 * 42, 1},
      {"an object came", {base[0], base[1], base[3]}, base, 42 * 42, 1},
      // Their overlap changes: inside either one.
      {"two drawn the other way round", base, {base[0], base[2], base[1], base[3]}, 42 * 42, 1},
  };
  for (const Case& c : cases) {
    const DamageList d = DamageBetween(FrameOf(c.before), FrameOf(c.after));
    EXPECT_LE(d.Area(), c.maxArea) << c.what;
    EXPECT_EQ(d.Rects().size(), c.rects) << c.what;
    if (c.rects > 0) {
      EXPECT_GT(d.Area(), 0) << c.what;
    }
  }
  // The triangle count changing in two places (a text grew, confetti came) without marks: one
  // box from the first change to the last, as before.
  CanvasFrame a = FrameOf(base), b = FrameOf(with({{1, {11, 20, 20, 40, kGreen}}}, base));
  Square(b, 900, 900, 40, kGreen);
  a.segments.clear();
  b.segments.clear();
  EXPECT_GT(DamageBetween(a, b).Bounds().Area(), 800 * 800);
}

TEST(CanvasDamage, RectanglesCloseTogetherMergeAndTheirNumberIsCapped) {
  DamageList l;
  l.Add({0, 0, 10, 10});
  l.Add({5, 5, 20, 20});  // overlaps
  EXPECT_EQ(l.Rects().size(), 1u);
  l.Add({500, 500, 510, 510});  // far
  EXPECT_EQ(l.Rects().size(), 2u);
  for (int i = 0; i < 20; ++i) l.Add({float(i * 300 % 1000), float(900 - i * 40), float(i * 300 % 1000 + 10), float(910 - i * 40)});
  EXPECT_LE(l.Rects().size(), DamageList::kMaxRects);
  // Every rectangle added lies inside the list.
  const Damage b = l.Bounds();
  EXPECT_LE(b.x0, 0);
  EXPECT_GE(b.x1, 510);
  l.ClipTo({0, 0, 100, 100});
  EXPECT_LE(l.Bounds().x1, 100);
  EXPECT_LE(l.Bounds().y1, 100);
}

// The game screen with the die thrown again and again, pages opened over the table and a loss's
// shake: at each point the window's picture, drawn frame by frame only where it changed, is the
// picture drawn whole.
TEST(CanvasLayerWindow, APictureDrawnWhereItChangedIsThePictureDrawnWhole) {
  test::DoubleWindow gw;
  std::string error;
  if (!gw.Open(&error)) GTEST_SKIP() << "no display for a window: " << error;
  GameHost& host = gw.host;
  GameWindow& window = gw.window;
  auto run = [&](const json& cmd) { return gw.Run(cmd); };
  auto frames = [&](int n) { gw.Frames(n); };
  ASSERT_NO_FATAL_FAILURE(gw.ToGameScreen(60));

  auto same = [&](const std::string& when) {
    std::vector<unsigned char> drawn, whole;
    int w = 0, h = 0, w2 = 0, h2 = 0;
    ASSERT_TRUE(window.Picture(drawn, w, h));
    ASSERT_TRUE(window.Picture(whole, w2, h2, true));
    ASSERT_EQ(w, w2);
    ASSERT_EQ(h, h2);
    // A level of rounding in a blend at the canvas's edge is no fault; a part not drawn again is
    // a stale picture (a die where it was, a page that went).
    size_t differ = 0;
    Damage where;
    for (size_t i = 0; i < drawn.size(); i += 4)
      if (std::abs(drawn[i] - whole[i]) + std::abs(drawn[i + 1] - whole[i + 1]) + std::abs(drawn[i + 2] - whole[i + 2]) > 3) {
        ++differ;
        const float x = float(i / 4 % size_t(w)), y = float(i / 4 / size_t(w));
        where.Add(x, y, x + 1, y + 1);
      }
    EXPECT_EQ(differ, 0u) << when << " (" << (window.PartialShows() ? "partial shows" : "whole swaps") << "), in " << where.x0 << ","
                          << where.y0 << " - " << where.x1 << "," << where.y1;
  };
  Screen* screen = host.GetRuntime().CurrentScreen();
  const char* pages[] = {"", "Clicky_Game_Page", "Exit_Game_Page", ""};
  int throwNo = 0;
  for (const char* page : pages) {
    Object* p = *page ? screen->Find(page) : nullptr;
    if (*page) {
      ASSERT_NE(p, nullptr) << page;
    }
    if (p) p->SetActive(true);
    for (int t = 0; t < 2; ++t, ++throwNo) {
      run({{"cmd", "call"}, {"handler", throwNo % 2 ? "HiButton" : "LoButton"}});
      for (int at : {3, 12, 40, 110}) {
        frames(at == 3 ? 3 : at == 12 ? 9 : at == 40 ? 28 : 70);
        same(std::string("throw ") + std::to_string(throwNo) + (*page ? std::string(" under ") + page : "") + ", frame " +
             std::to_string(at));
      }
    }
    if (p) p->SetActive(false);
    frames(2);
    same(std::string("after closing ") + (*page ? page : "nothing"));
  }
  // A vibration shakes the phone, with a toast over it: mid-shake the picture is the canvas
  // moved, with what is around it drawn right.
  host.Device().Vibrate(400);
  host.Device().ShowToast("Saved");
  for (int at : {2, 5, 9}) {
    frames(at == 2 ? 2 : at == 5 ? 3 : 4);
    same("shaken, frame " + std::to_string(at));
  }
  frames(60);
  same("after the shake");
}

}  // namespace
}  // namespace hilo

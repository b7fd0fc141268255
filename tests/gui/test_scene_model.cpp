// The 3D view's model of a screen, without GL: pips that read on every die colour.
#include <gtest/gtest.h>

#include <cmath>

#include "app/gui/scene_model.h"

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

}  // namespace
}  // namespace hilo

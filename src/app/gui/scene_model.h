#pragma once
// What the 3D view shows of a screen, without any GL: its models as boxes from their physics
// shape (the die with pips), their shadows, the camera, and which part of the picture moves.
// The renderer draws this; tests read it.
#include <array>
#include <vector>

#include "platform/math.h"

namespace hilo {

class Object;
class Screen;

// Pips each face of a die shows, by outward axis: +x, -x, +y, -y, +z, -z. The marker touching
// the table names the face on top through the face table, so a marker's own face shows the
// value of the opposite one.
std::array<int, 6> DieFaces(const Object& die);

// Pips that read on a die body of this colour: dark on light bodies, light on dark ones.
Color PipColorFor(Color body);

struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
};
Mat4 Mul(const Mat4& a, const Mat4& b);

// The camera's view-projection for a viewport of `aspect` (width / height). The engine the
// layouts come from is left-handed (z forward); the view keeps that picture unmirrored.
struct CameraView {
  Mat4 viewProj;
  Vec3 eye;
  bool found = false;
};
CameraView CameraFor(Screen& screen, float aspect);
// Window-space point of a world position inside a viewport (y down); false when behind the camera.
bool Project(const CameraView& cam, Vec3 world, float vx, float vy, float vw, float vh, float& sx, float& sy);

struct SceneItem {
  const Object* object = nullptr;
  Mat4 model;  // the unit box (-1..1) to world
  Vec3 pos, half;
  bool die = false;
  Color body, pips;
  std::array<int, 6> faces{};
};

struct SceneShadow {
  Mat4 model;  // a flat unit square on the box below the die
  float alpha = 0;
};

// A pixel rectangle of a viewport, origin bottom-left (GL's).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

struct SceneModel {
  std::vector<SceneItem> items;  // every drawn model, in screen order
  std::vector<SceneShadow> shadows;

  // The drawn models of a screen and the dice's shadows on the boxes below them.
  static SceneModel Of(Screen& screen);
  // Everything the still part of the picture (all but the dice) depends on: equal keys, equal
  // pictures.
  std::vector<float> StillKey(const CameraView& cam, int vw, int vh, Color background) const;
  // The part of a vw x vh viewport that the dice and their shadows cover (the whole viewport
  // when a corner lies behind the camera; empty with no dice).
  PixelRect DiceRect(const CameraView& cam, int vw, int vh) const;
  bool HasDice() const;
};

}  // namespace hilo

/*
 * Looks up the object's rigid body once at start and hooks the clamp to the physics sub-steps only
 * when there is one, so Clamp can use rb without a null check.
 */
#include "dice/dice_move_boundry.h"

#include <algorithm>
#include <limits>

#include "runtime/object.h"
#include "runtime/screen.h"

namespace hilo {

void DiceMoveBoundry::OnStart() {
  // A side without a setting stays unbounded; lowest() is the most negative float, while min()
  // would be the smallest positive one.
  constexpr float lo = std::numeric_limits<float>::lowest();
  constexpr float hi = std::numeric_limits<float>::max();
  xMin = Setting<float>("xMin", lo);
  xMax = Setting<float>("xMax", hi);
  yMin = Setting<float>("yMin", lo);
  yMax = Setting<float>("yMax", hi);
  zMin = Setting<float>("zMin", lo);
  zMax = Setting<float>("zMax", hi);
  PhysicsWorld* world = GetObject().ScreenPtr() ? GetScreen().Physics() : nullptr;
  rb = world ? world->BodyOf(GetObject()) : nullptr;
  if (rb) AddSubstepHook([this] { Clamp(); });
}

void DiceMoveBoundry::Clamp() {
  Vec3 p = rb->Position();
  // std::clamp requires min <= max, so the settings of an axis must keep that order.
  Vec3 c{std::clamp(p.x, xMin, xMax), std::clamp(p.y, yMin, yMax), std::clamp(p.z, zMin, zMax)};
  // A die already inside the box is not written back to.
  if (c.x != p.x || c.y != p.y || c.z != p.z) rb->SetPosition(c);
}

}  // namespace hilo

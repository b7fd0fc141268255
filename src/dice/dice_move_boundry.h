#pragma once
#include "runtime/component.h"
#include "platform/physics.h"

namespace hilo {

// Keeps the die inside the play area: its position is clamped to a box after every physics
// sub-step; its velocity is left alone.
class DiceMoveBoundry : public Component {
 public:
  void OnStart() override;
  void Clamp();

  RigidBody* rb = nullptr;
  float xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
};

}  // namespace hilo

#pragma once
#include "runtime/component.h"
#include "platform/physics.h"

namespace hilo {

// Gives a new die its random start: a rotation and a spin, drawn on its first frame.
class DiceRotater : public Component {
 public:
  void OnStart() override;

  RigidBody* rb = nullptr;
};

}  // namespace hilo

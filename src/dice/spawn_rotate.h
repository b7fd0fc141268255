#pragma once
#include "runtime/component.h"

namespace hilo {

// The throw marker: a fresh random rotation every frame (the throw takes it as the die's
// starting rotation). Its draws never take queued ones: those are the throw's own.
class SpawnRotate : public Component {
 public:
  void OnStart() override;
  void OnUpdate() override;

  Object* tr = nullptr;
};

}  // namespace hilo

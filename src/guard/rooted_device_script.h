#pragma once
// "RootedDeviceScene": a rooted phone is shut out for good; the one way on is to quit.
#include "runtime/component.h"

namespace hilo {

class RootedDeviceScript final : public Component {
 public:
  void PublishHandlers(Handlers& handlers) override;
  void QuitGameButton();
};

}  // namespace hilo

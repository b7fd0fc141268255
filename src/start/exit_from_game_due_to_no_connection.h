#pragma once
// The no-connection screen's exit button.
#include "runtime/component.h"

namespace hilo {

class ExitFromGameDueToNoConnection : public Component {
 public:
  void PublishHandlers(Handlers& handlers) override;
  void ExitFromGame();
};

}  // namespace hilo

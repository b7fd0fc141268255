#pragma once
// The back button of the screens that return to the home screen.
#include "runtime/component.h"

namespace hilo {

class BackToHomeScript : public Component {
 public:
  void PublishHandlers(Handlers& handlers) override;
  void BackToHomeButton();
};

}  // namespace hilo

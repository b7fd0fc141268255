#pragma once
#include "runtime/component.h"

namespace hilo {

// Hides and shows the die's mesh while pages cover the table. Only the drawing is switched: a
// hidden die still falls, lands and is read.
class DiceVisibilityScript : public Component {
 public:
  void DiceVisible();
  void DiceInvisible();
  void PublishHandlers(Handlers& handlers) override;
};

}  // namespace hilo

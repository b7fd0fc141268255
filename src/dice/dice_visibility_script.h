#pragma once
#include <vector>

#include "runtime/component.h"

namespace hilo {

class Object;

// Hides and shows the die's mesh while pages cover the table. Only the drawing is switched: a
// hidden die still falls, lands and is read.
//
// A hidden die is shown again on the first frame none of the layout's `coveringPages` is open:
// a rewarded video hides it when it closes whoever asked for it, and for a video offer no page
// is left to show it again, so without this the player would bet on a table with no die.
class DiceVisibilityScript : public Component {
 public:
  void DiceVisible();
  void DiceInvisible();
  void PublishHandlers(Handlers& handlers) override;
  void OnCreated() override;
  void OnUpdate() override;

  // Whether one of the pages that hide the die is open.
  [[nodiscard]] bool AnyCoveringPageOpen() const;

 private:
  std::vector<const Object*> coveringPages_;
};

}  // namespace hilo

#pragma once
#include "runtime/component.h"

namespace hilo {

// The bonus page's counters and thresholds are not built yet: the game screen already calls
// these at the points where the page counts throws and checks for its offer.
class BonusPageScript : public Component {
 public:
  void IncrementBonusPageCount() {}
  void ShowBonusRewardedVideoAdPage() {}
};

}  // namespace hilo

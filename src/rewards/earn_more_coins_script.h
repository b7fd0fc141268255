#pragma once
#include "runtime/component.h"

namespace hilo {

// The earn-more-coins page's controller; only its type exists so far.
class EarnMoreCoinsScript : public Component {};

}  // namespace hilo

#pragma once
#include "runtime/component.h"

namespace hilo {

// The ad service wrapper that outlives every screen. Only its type exists so far: the game
// screen looks it up at creation.
class AdsScript : public Component {};

}  // namespace hilo

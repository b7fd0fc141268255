#pragma once
#include "runtime/component.h"

namespace hilo {

// The tap game's controller; only its type exists so far.
class ClickyGameScript : public Component {};

}  // namespace hilo

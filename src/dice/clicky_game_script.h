#pragma once
#include "platform/component.h"

namespace hilo {

// The tap game's controller; only its type exists so far.
class ClickyGameScript : public Component {};

}  // namespace hilo

#pragma once
#include "runtime/component.h"

namespace hilo {

// The game screen's quick help page; only its type exists so far.
class InstantHelpScript : public Component {};

}  // namespace hilo

#pragma once
#include "runtime/component.h"

namespace hilo {

// Every component type the game's layouts may name.
void RegisterGameComponents(ComponentRegistry& registry);

}  // namespace hilo

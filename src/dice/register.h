#pragma once
#include "runtime/component.h"

namespace hilo {

// Components of the game screen: the round's controller and the die's components.
void RegisterDiceComponents(ComponentRegistry& registry);

}  // namespace hilo

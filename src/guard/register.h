#pragma once
#include "runtime/component.h"

namespace hilo {

// The cheat guard and its two screens' controllers.
void RegisterGuardComponents(ComponentRegistry& registry);

}  // namespace hilo

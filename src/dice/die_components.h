#pragma once
#include "runtime/component.h"

namespace hilo {

// The die, table, camera and colour components, by their layout names.
void RegisterDieComponents(ComponentRegistry& registry);

}  // namespace hilo

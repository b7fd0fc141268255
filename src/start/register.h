#pragma once
#include "runtime/component.h"

namespace hilo {

// Components of the start, no-connection, home, authentication and help screens.
void RegisterStartComponents(ComponentRegistry& registry);

}  // namespace hilo

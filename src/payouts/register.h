/*
 * Declares the call that adds the payout components to a registry.
 */
#pragma once
#include "runtime/component.h"

namespace hilo {

void RegisterPayoutsComponents(ComponentRegistry& registry);

}  // namespace hilo

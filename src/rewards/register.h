/*
 * Declares the call that makes reward components creatable by name.
 */
#pragma once
#include "runtime/component.h"

namespace hilo {

void RegisterRewardsComponents(ComponentRegistry& registry);

}  // namespace hilo

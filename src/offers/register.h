/*
 * Declares the entry point that adds the offers components to a registry.
 */
#pragma once
#include "runtime/component.h"

namespace hilo {

void RegisterOffersComponents(ComponentRegistry& registry);

}  // namespace hilo

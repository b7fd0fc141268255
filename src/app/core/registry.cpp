#include "app/core/registry.h"

#include "dice/register.h"
#include "start/register.h"

namespace hilo {

void RegisterGameComponents(ComponentRegistry& registry) {
  RegisterStartComponents(registry);
  RegisterDiceComponents(registry);
}

}  // namespace hilo

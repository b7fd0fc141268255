#include "start/register.h"

namespace hilo {

void RegisterStartComponents(ComponentRegistry& registry) { (void)registry; }

}  // namespace hilo

#include "payouts/register.h"

namespace hilo {

void RegisterPayoutsComponents(ComponentRegistry& registry) { (void)registry; }

}  // namespace hilo

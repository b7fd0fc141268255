#include "rewards/register.h"

namespace hilo {

void RegisterRewardsComponents(ComponentRegistry& registry) { (void)registry; }

}  // namespace hilo

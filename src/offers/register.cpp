#include "offers/register.h"

namespace hilo {

void RegisterOffersComponents(ComponentRegistry& registry) { (void)registry; }

}  // namespace hilo

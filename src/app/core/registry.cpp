/*
 * Fills the registry it is given with the game's component types by calling each feature folder's
 * register function in turn, from start to guard.
 */
#include "app/core/registry.h"

#include "dice/register.h"
#include "guard/register.h"
#include "offers/register.h"
#include "payouts/register.h"
#include "rewards/register.h"
#include "start/register.h"

namespace hilo {

void RegisterGameComponents(ComponentRegistry& registry) {
  RegisterStartComponents(registry);
  RegisterDiceComponents(registry);
  RegisterRewardsComponents(registry);
  RegisterOffersComponents(registry);
  RegisterPayoutsComponents(registry);
  RegisterGuardComponents(registry);
}

}  // namespace hilo

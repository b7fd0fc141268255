/*
 * Maps the class names used by layouts to factories for the reward components, so that a screen
 * can create them by name.
 */
#include "rewards/register.h"

#include <memory>

#include "rewards/ads_script.h"
#include "rewards/bonus_page_script.h"
#include "rewards/cooldown_reward_script.h"
#include "rewards/earn_more_coins_script.h"
#include "rewards/my_native_ads_script.h"
#include "rewards/server_time_manager.h"

namespace hilo {

// Must run before a layout naming these types is built. The cooldown factories keep a reference to
// their table entry, so kCooldownMembers has to outlive the registry. Adding a name twice keeps
// the later factory.
void RegisterRewardsComponents(ComponentRegistry& registry) {
  registry.Add<AdsScript>("AdsScript");
  registry.Add<MyNativeAdsScript>("MyNativeAdsScript");
  registry.Add<MyNativeAdsShowingScript>("MyNativeAdsShowingScript");
  registry.Add<BonusPageScript>("BonusPageScript");
  // One script, four members: each registered under its own class name.
  for (const CooldownMember& member : kCooldownMembers)
    registry.Add(member.className, [&member] { return std::make_unique<CooldownRewardScript>(member); });
  registry.Add<EarnMoreCoinsScript>("EarnMoreCoinsScript");
  registry.Add<ServerTimeManager>("ServerTimeManager");
}

}  // namespace hilo

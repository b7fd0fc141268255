#include "rewards/register.h"

#include "rewards/ads_script.h"
#include "rewards/bonus_page_script.h"
#include "rewards/my_native_ads_script.h"

namespace hilo {

void RegisterRewardsComponents(ComponentRegistry& registry) {
  registry.Add<AdsScript>("AdsScript");
  registry.Add<MyNativeAdsScript>("MyNativeAdsScript");
  registry.Add<MyNativeAdsShowingScript>("MyNativeAdsShowingScript");
  registry.Add<BonusPageScript>("BonusPageScript");
}

}  // namespace hilo

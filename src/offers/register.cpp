/*
 * Adds the four offer components to the caller's registry, each under its class name.
 * OfferAppNames looks up ZavidevaOffersScript by type at run time, so the order here does not link
 * them.
 */
#include "offers/register.h"

#include "offers/affiliate_offers_script.h"
#include "offers/offer_app_names.h"
#include "offers/survey_reward_script.h"
#include "offers/zavideva_offers_script.h"

namespace hilo {

void RegisterOffersComponents(ComponentRegistry& registry) {
  registry.Add<ZavidevaOffersScript>("ZavidevaOffersScript");
  registry.Add<SurveyRewardScript>("SurveyRewardScript");
  registry.Add<AffiliateOffersScript>("AffiliateOffersScript");
  registry.Add<OfferAppNames>("OfferAppNames");
}

}  // namespace hilo

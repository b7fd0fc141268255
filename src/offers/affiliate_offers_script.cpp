/*
 * Runs one offer from showing its button to paying its coins. OnCreated gathers the screen objects
 * and settings, and a delayed routine decides once whether the button appears. Pressing the link
 * starts LinkRoutine, which opens the address and later judges the absence that OnAppPause and
 * OnAppFocus measured meanwhile. They share CheckGoToAffiliateOfferLinkButtonIsClicked,
 * lastMinimize and minimizedSeconds, and measure only while that flag is set.
 */
#include "offers/affiliate_offers_script.h"

#include <chrono>

#include "hub/country_lookup.h"
#include "hub/game_hub.h"
#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/backend.h"
#include "wallet/currency_codes.h"
#include "platform/tamper.h"

namespace hilo {

void AffiliateOffersScript::OnCreated() {
  // Either lookup may leave a null pointer; the code below tests hub_ and locator_ before each
  // use.
  hub_ = GetRuntime().Find<GameHub>();
  locator_ = GetRuntime().Find<CountryLookup>();
  Open_Affiliate_Offers_Page_Button = &Ref("Open_Affiliate_Offers_Page_Button");
  Affiliate_Offer_Page = &Ref("Affiliate_Offer_Page");
  // The install offers' pages of the same names share the screen: these two are told apart in
  // the layout by the prefix.
  Offer_Cancel_Page = &Ref("Affiliate_Offer_Cancel_Page");
  Please_Wait_Page = &Ref("Affiliate_Please_Wait_Page");
  Go_To_Affiliate_Offer_Link_Button = &Ref("Go_To_Affiliate_Offer_Link_Button");
  Failed_To_Complete_Affiliate_Bonus_Steps_Page = &Ref("Failed_To_Complete_Affiliate_Bonus_Steps_Page");
  AffiliateOfferCoinRewardValueText1 = &Ref("AffiliateOfferCoinRewardValueText1");
  AffiliateOfferCoinRewardValueText2 = &Ref("AffiliateOfferCoinRewardValueText2");
  // The default text "null" doubles as the mark for "no link configured", which
  // ShowOfferAfterStart compares against.
  affiliateOfferLink = Setting<std::string>("affiliateOfferLink", "null");
  affiliateOfferPageStaySeconds = Setting<int32_t>("affiliateOfferPageStaySeconds", 0);
  affiliateOfferCoinRewardValue = Setting<int32_t>("affiliateOfferCoinRewardValue", 0);
}

void AffiliateOffersScript::PublishHandlers(Handlers& h) {
  h.Add("OpenAffiliateOffersPageButton", [this] { OpenAffiliateOffersPageButton(); });
  h.Add("CloseAffiliateOffersPageButton", [this] { CloseAffiliateOffersPageButton(); });
  h.Add("YesCancelAffiliateOfferPageButton", [this] { YesCancelAffiliateOfferPageButton(); });
  h.Add("NoHideOfferCancelPageButton", [this] { NoHideOfferCancelPageButton(); });
  h.Add("GoToAffiliateOfferLinkButton", [this] { GoToAffiliateOfferLinkButton(); });
  h.Add("HideFailedToCompleteAffiliateBonusStepsButton", [this] { HideFailedToCompleteAffiliateBonusStepsButton(); });
}

// Everything starts hidden, so the button cannot be pressed before the routine has made its
// decision.
void AffiliateOffersScript::OnStart() {
  Affiliate_Offer_Page->SetActive(false);
  Open_Affiliate_Offers_Page_Button->SetActive(false);
  Failed_To_Complete_Affiliate_Bonus_Steps_Page->SetActive(false);
  StartRoutine("ShowOfferAfterStart", ShowOfferAfterStart());
}

std::string AffiliateOffersScript::CountryCode() const {
  // The screen's locator; without one, the answer a locator left on the device.
  if (locator_) return locator_->UserCountryCode();
  return Svc().store->GetString(kUserCountryCodeKey);
}

Task AffiliateOffersScript::ShowOfferAfterStart() {
  // The country code and balances are read once, after this wait. A code that is still "" then
  // counts as not "US", and an answer arriving later does not bring the button up.
  co_await Wait(3.5);
  // Without a hub the count is unknown and the offer is treated as not yet completed.
  const bool completedBefore = hub_ && hub_->Balances().affiliateOffersCompletedCount != 0;
  if (CountryCode() == "US" && !completedBefore && affiliateOfferLink != "null") {
    Open_Affiliate_Offers_Page_Button->SetActive(true);
    // A reward of 50 reads "+50" in both texts.
    std::string text = "+";
    text += std::to_string(affiliateOfferCoinRewardValue);
    AffiliateOfferCoinRewardValueText1->SetText(text);
    AffiliateOfferCoinRewardValueText2->SetText(text);
  } else {
    Open_Affiliate_Offers_Page_Button->SetActive(false);
  }
}

void AffiliateOffersScript::GoToAffiliateOfferLinkButton() {
  // A second press while the routine waits is ignored, so one trip cannot start two payouts.
  if (IsRoutineRunning("LinkRoutine")) return;
  StartRoutine("LinkRoutine", LinkRoutine());
}

Task AffiliateOffersScript::LinkRoutine() {
  // Set before OpenUrl, because OnAppPause records nothing while this is false.
  CheckGoToAffiliateOfferLinkButtonIsClicked = true;
  // Only the absence that follows this press counts.
  lastMinimize.reset();
  // Cleared with lastMinimize so that an earlier trip's seconds cannot satisfy this one.
  minimizedSeconds = 0;
  Svc().device->OpenUrl(affiliateOfferLink);
  Go_To_Affiliate_Offer_Link_Button->SetInteractable(false);
  co_await Wait(0.5);
  Please_Wait_Page->SetActive(true);
  co_await Wait(3.5);

  // Copied before the reset below; from here on the pause and focus handlers ignore the app's
  // comings and goings.
  const int32_t away = minimizedSeconds;
  CheckGoToAffiliateOfferLinkButtonIsClicked = false;
  minimizedSeconds = 0;
  // With 30 seconds configured, 29 fails and 30 passes this first test; AbsenceRefused is asked
  // only when the stay was long enough. Failing either way pays nothing and re-enables the link
  // button for another try.
  if (away < affiliateOfferPageStaySeconds || AbsenceRefused(Svc())) {
    Failed_To_Complete_Affiliate_Bonus_Steps_Page->SetActive(true);
    Please_Wait_Page->SetActive(false);
    Go_To_Affiliate_Offer_Link_Button->SetInteractable(true);
    co_return;
  }
  // The pages close before the backend answers, and the open button goes too, so the paid offer
  // cannot be reopened from it.
  Affiliate_Offer_Page->SetActive(false);
  Please_Wait_Page->SetActive(false);
  Open_Affiliate_Offers_Page_Button->SetActive(false);
  // The coins shown come from the balance the backend returns, not from adding the reward locally.
  // A failure is only logged.
  Svc().backend->AddCurrency(
      {std::string(currency::Coins), affiliateOfferCoinRewardValue}, Guard([this](const ModifyCurrencyResult& r) {
        if (hub_) {
          hub_->ShowCoins(r.balance);
          hub_->PlayCoinWinSound();
        }
      }),
      Guard([this](const BackendError& e) { LogFailure(currency::Coins, e); }));
  // Counts the completion, which a later visit's balance snapshot turns into completedBefore. It
  // is sent without waiting for the coin grant's answer.
  Svc().backend->AddCurrency({std::string(currency::AffiliateOffers), 1}, [](const ModifyCurrencyResult&) {},
                             Guard([this](const BackendError& e) { LogFailure(currency::AffiliateOffers, e); }));
}

// Each new pause overwrites the start time, so absences are not added up: 20 seconds away and then
// 5 leaves 5.
void AffiliateOffersScript::OnAppPause(bool paused) {
  if (paused && CheckGoToAffiliateOfferLinkButtonIsClicked) lastMinimize = Svc().clock->NowLocal();
}

void AffiliateOffersScript::OnAppFocus(bool focused) {
  // Needs a pause recorded since the press; gaining focus without one leaves minimizedSeconds at
  // 0.
  if (!focused || !CheckGoToAffiliateOfferLinkButtonIsClicked || !lastMinimize) return;
  // The cast drops fractions, so 29.9 seconds away counts as 29.
  const auto away = std::chrono::duration_cast<std::chrono::seconds>(Svc().clock->NowLocal() - *lastMinimize).count();
  // A clock set back during the absence gives a negative span, which becomes 0; the upper bound
  // keeps the narrowing to int32_t in range.
  minimizedSeconds = away < 0 ? 0 : away > INT32_MAX ? INT32_MAX : static_cast<int32_t>(away);
}

void AffiliateOffersScript::LogFailure(std::string_view code, const BackendError& error) const {
  Svc().log->Warning(error.FailureText("AddCurrency " + std::string(code)));
}

void AffiliateOffersScript::OpenAffiliateOffersPageButton() { Affiliate_Offer_Page->SetActive(true); }
// Closing only asks for confirmation: the offer page stays until the Yes handler hides both pages.
void AffiliateOffersScript::CloseAffiliateOffersPageButton() { Offer_Cancel_Page->SetActive(true); }
void AffiliateOffersScript::YesCancelAffiliateOfferPageButton() {
  Affiliate_Offer_Page->SetActive(false);
  Offer_Cancel_Page->SetActive(false);
}
void AffiliateOffersScript::NoHideOfferCancelPageButton() { Offer_Cancel_Page->SetActive(false); }
void AffiliateOffersScript::HideFailedToCompleteAffiliateBonusStepsButton() {
  Failed_To_Complete_Affiliate_Bonus_Steps_Page->SetActive(false);
}

}  // namespace hilo

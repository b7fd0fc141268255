// The game screen's ads: the stamina refill button, the interstitial cadence (after a lost round
// and on every eighth transition) and the one dispatch of the ad events to the feature whose
// request flag is set.
#include <chrono>
#include <string>

#include "dice/dice_controller.h"
#include "platform/clock.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "wallet/currency_codes.h"

namespace hilo {

namespace {

// Free refills an account gets before every refill needs an ad ("IR" counts them).
constexpr int32_t kFreeStaminaRefills = 11;
// Seconds since the screen opened or the last interstitial closed before a lost round shows one.
constexpr double kLostRoundInterstitialSeconds = 70;
// Transitions counted 0..7: the eighth asks for an interstitial.
constexpr int32_t kLastTransitionCount = 7;

void ShowPage(Screen& screen, const char* name) {
  if (Object* page = screen.Find(name)) page->SetActive(true);
}

}  // namespace

// ---- the stamina refill button ----

void DiceController::PlayAdsButton() {
  AskFor(adFlags, AdAsker::StaminaRefill);
  if (balances.interstitialRewardedButtonClickedCount >= kFreeStaminaRefills) {
    // Nothing more happens until the ad's events arrive.
    if (Svc().random->Range(0, 1) == 1) {
      adFlags.isRewardRewardedButtonClicked = true;
      if (adsScript) adsScript->ShowRewarded();
    } else {
      adFlags.isInterstitialRewardedButtonClicked = true;
      if (adsScript) adsScript->ShowInterstitial();
    }
    return;
  }
  IncrementInterstitialRewardedButtonCountVirtualCurrency();
  RunStaminaRefillSequence();
}

void DiceController::IncrementInterstitialRewardedButtonCountVirtualCurrency() {
  Svc().backend->AddCurrency(
      {std::string(currency::FreeStaminaRefills), 1},
      Guard([this](const ModifyCurrencyResult& r) { balances.interstitialRewardedButtonClickedCount = r.balance; }),
      Guard([this](const BackendError& e) { LogFailure("IncrementInterstitialRewardedButtonCountVirtualCurrency", e); }));
}

// ---- the interstitial cadence ----

namespace {

int64_t LocalSeconds(const Clock& clock) {
  using namespace std::chrono;
  return duration_cast<seconds>(clock.NowLocal().time_since_epoch()).count();
}

}  // namespace

double DiceController::TimeOfDayInSeconds() const {
  int64_t of = LocalSeconds(*Svc().clock) % 86400;
  if (of < 0) of += 86400;
  return static_cast<double>(of);
}

void DiceController::GetInitialSystemTimeInSecondsForShowingInterstitialAdsWhenUserLooseTheRound() {
  lostRoundInterstitialReferenceSeconds = LocalSeconds(*Svc().clock);
  initialSystemTimeInSecondsForShowingInterstitialAdsWhenUserLooseTheRound = TimeOfDayInSeconds();
}

void DiceController::InterstitialAdShowing() {
  const int64_t now = LocalSeconds(*Svc().clock);
  systemTimeInSecondsForShowingInterstitialAdsWhenUserLooseTheRound = TimeOfDayInSeconds();
  // Counted on the wall clock, not as a difference of times of day: a reference taken before
  // midnight would otherwise hold the ads back until the screen is opened again. After a clock
  // set back, the seventy seconds count from the reference again.
  if (now - lostRoundInterstitialReferenceSeconds >= kLostRoundInterstitialSeconds) {
    if (adsScript) adsScript->ShowInterstitial();
  }
}

void DiceController::ShowInterstitialAdsOnTransition() {
  LocalStore& store = *Svc().store;
  showInterstitialAdsOnTransitionCount = store.GetInt(kShowInterstitialAdsOnTransitionCountKey);
  if (showInterstitialAdsOnTransitionCount < kLastTransitionCount) {
    showInterstitialAdsOnTransitionCount += 1;
    store.SetInt(kShowInterstitialAdsOnTransitionCountKey, showInterstitialAdsOnTransitionCount);
    return;
  }
  showInterstitialAdsOnTransitionCount = 0;
  store.SetInt(kShowInterstitialAdsOnTransitionCountKey, 0);
  if (adsScript) adsScript->ShowInterstitial();
}

// ---- the ad event dispatch: each check runs in its order, none excludes another ----

void DiceController::OnInterstitialAdShownFunction() {
  if (adFlags.isBonusInterstitialAdButtonClicked) adFlags.isPlayerWatchingBonusInterstitialAd = true;
}

void DiceController::OnInterstitialAdClosedFunction() {
  // Whoever asked for it, an interstitial restarts the lost-round clock.
  GetInitialSystemTimeInSecondsForShowingInterstitialAdsWhenUserLooseTheRound();
  if (adFlags.isInterstitialRewardedButtonClicked) {
    // The refill draws its amount while the flag is still set: 2 or 3 after an interstitial.
    RunStaminaRefillSequence();
    adFlags.isInterstitialRewardedButtonClicked = false;
  }
}

void DiceController::OnRewardedVideoAdShownFunction() {
  if (adFlags.isBonusRewardedVideoAdButtonClicked) adFlags.isPlayerWatchingBonusRewardedVideoAd = true;
}

void DiceController::OnRewardedVideoAdCompletedFunction() {
  if (adFlags.isRewardRewardedButtonClicked) {
    // Drawn while the flag is set: 4 to 6 after a video watched to its end.
    RunStaminaRefillSequence();
    adFlags.isRewardRewardedButtonClicked = false;
  }
  auto pay = [this](AdPayee payee) {
    if (auto& f = adPayees_[static_cast<int>(payee)]) f();
  };
  if (adFlags.isVideoOffers1ButtonClicked) pay(AdPayee::VideoOffer1);
  if (adFlags.isVideoOffers2ButtonClicked) pay(AdPayee::VideoOffer2);
  if (adFlags.isWatchAdForStartClickyGameButtonClicked) pay(AdPayee::ClickyGame);
  // The bonus page settles its own reward when the app regains focus; its flags stay, and so
  // does a pending interstitial refill.
  adFlags.isPlayAdsButtonClicked = false;
  adFlags.isDailyCheckInButtonClicked = false;
  adFlags.isHourlyCheckInButtonClicked = false;
  adFlags.isVideoOffers1ButtonClicked = false;
  adFlags.isVideoOffers2ButtonClicked = false;
  adFlags.isWatchAdForStartClickyGameButtonClicked = false;
}

void DiceController::OnRewardedVideoAdClosedFunction() {
  if (adFlags.isBonusRewardedVideoAdButtonClicked) ShowPage(GetScreen(), "Failed_To_Complete_Bonus_Steps_Page");
  // Still set: the completed event, which comes first, did not arrive.
  if (adFlags.isPlayAdsButtonClicked) Stamina_Reward_Failed_Page->SetActive(true);
  adFlags.isPlayAdsButtonClicked = false;
  adFlags.isDailyCheckInButtonClicked = false;
  adFlags.isHourlyCheckInButtonClicked = false;
  adFlags.isVideoOffers1ButtonClicked = false;
  adFlags.isVideoOffers2ButtonClicked = false;
  DiceInvisible();
}

}  // namespace hilo

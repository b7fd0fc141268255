// The home screen's rating prompts: one each visit whose rating-point count lands on a prompt
// value, the store visit, and the payment when the player comes back after staying away long
// enough to rate (measured on the wall clock; no frame runs while the app is away).
#include <string>

#include "platform/audio.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "start/home_scene_script.h"
#include "wallet/currency_codes.h"
#include "platform/tamper.h"

namespace hilo {

namespace {

// Minimum time away, in seconds, before a return from the store counts. Twelve seconds satisfies
// the normal prompt but not the incentivized one.
constexpr double kNormalAbsenceSeconds = 10;
constexpr double kIncentivizedAbsenceSeconds = 20;

// Matches exact counts, not ranges: 30 prompts, 31 does not.
bool PromptsAt(int32_t points) {
  for (int32_t p : {20, 30, 35, 40, 45, 50, 55, 60, 70, 80})
    if (points == p) return true;
  return false;
}

}  // namespace

// Fractions are cut, so 3.9 gives 3. Text is read by stoi, which accepts leading digits ("25
// coins" gives 25) and throws on "abc" or an out-of-range number; both then yield the fallback, as
// does any other type.
int32_t HomeSceneScript::IntSetting(const std::string& key, int32_t fallback) const {
  nlohmann::json v = Setting<nlohmann::json>(key, fallback);
  if (v.is_number()) return v.get<int32_t>();
  if (v.is_string()) {
    try {
      return std::stoi(v.get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

// Each opening adds one point, and the balance in the answer decides whether to prompt, so no
// count is kept on the device. A failed request shows no prompt.
Task HomeSceneScript::ShowRateThisAppPage() {
  co_await NextFrame();
  Svc().backend->AddCurrency(
      {std::string(currency::RatingPrompts), 1}, Guard([this](const ModifyCurrencyResult& r) {
        // ShowRatingsPage lets the operator add one more prompting count; unset it becomes -1,
        // which is not in the fixed list.
        if (r.balance != IntSetting("ShowRatingsPage", -1) && !PromptsAt(r.balance)) return;
        // userCoins holds the last balance received, 0 until one arrives. With the flag on and a
        // threshold of 500, 620 coins select the incentivized page and 499 the normal one.
        const bool incentivized =
            FlagSetting("IncentivizeRating") &&
            userCoins >= IntSetting("Show_Incentivize_Rating_Page_When_User_Have_More_Than_That_Coins", 0);
        Ref("Incentivize_Rate_This_App_Page").SetActive(incentivized);
        Ref("Rate_This_App_Page").SetActive(!incentivized);
      }),
      Guard([this](const BackendError& e) { Svc().log->Warning(e.Name()); }));
}

void HomeSceneScript::DecrementTenRatingsPointsVirtualCurrency() {
  Svc().backend->SubtractCurrency({std::string(currency::RatingPrompts), 10}, [](const ModifyCurrencyResult&) {},
                                  Guard([this](const BackendError& e) { Svc().log->Warning(e.Name()); }));
}

// Lifts the count past the fixed list, whose highest value is 80: a prompt at 30 leaves 130.
void HomeSceneScript::IncrementHundredRatingPointsVirtualCurrency() {
  Svc().backend->AddCurrency({std::string(currency::RatingPrompts), 100}, [](const ModifyCurrencyResult&) {},
                             Guard([this](const BackendError& e) { Svc().log->Warning(e.Name()); }));
}

void HomeSceneScript::IncrementCoinVirtualCurrencyForIncentivizeRating() {
  Svc().backend->AddCurrency(
      {std::string(currency::Coins), 150}, Guard([this](const ModifyCurrencyResult&) {
        Svc().device->ShowToast("Successfully credited 150 Coins.");
        // Fetches the balances again instead of adding 150 locally, so the text and userCoins both
        // follow the backend.
        GetPlayerCombinedInfo();
        Svc().audio->PlayOneShot(Setting<std::string>("audioSource", GetObject().Name()),
                                 Setting<std::string>("Coin_Win_Sound", "Coin_Win_Sound"));
      }),
      Guard([this](const BackendError& e) { Svc().log->Warning(e.Name()); }));
}

void HomeSceneScript::IncentivizeRatingLaterButton() {
  Ref("Incentivize_Rate_This_App_Page").SetActive(false);
  DecrementTenRatingsPointsVirtualCurrency();
}

void HomeSceneScript::CloseFailedToGetIncentivizedRatingCoinsImageButtonOK() {
  Ref("Failed_To_Get_Incentivize_Rating_Coins_Page").SetActive(false);
}

void HomeSceneScript::RateButton() {
  CheckNormalRatingGoToPlayStoreButtonIsClicked = true;
  // Clears any earlier departure time, so this attempt is measured from its own trip to the store.
  normalRatingLastMinimize.reset();
  StartRoutine("NormalRatingSendToPlayStoreWait", NormalRatingSendToPlayStoreWait());
}

void HomeSceneScript::IncentivizeRatingRateButton() {
  CheckIncentivizeRatingGoToPlayStoreButtonIsClicked = true;
  incentivizedRatingLastMinimize.reset();
  StartRoutine("IncentivizeRatingSendToPlayStoreWait", IncentivizeRatingSendToPlayStoreWait());
}

Task HomeSceneScript::NormalRatingSendToPlayStoreWait() {
  Ref("Home_Scene_Loading_Page").SetActive(true);
  co_await Wait(1.5);
  Svc().device->OpenStorePage(Svc().device->AppPackageId());
  // The store sends the app to the background; this wait ends only after the player is back.
  co_await Wait(1.5);
  // The seconds were filled in by the pause and focus notices during the wait above. A short or
  // refused absence grants nothing and leaves the rating page open.
  if (normalRatingMinimizedSeconds >= kNormalAbsenceSeconds && !AbsenceRefused(Svc())) {
    Ref("Rate_This_App_Page").SetActive(false);
    IncrementHundredRatingPointsVirtualCurrency();
  }
  // Must follow the test. Because the measure only grows, 12 seconds left over here would satisfy
  // the next attempt without a new absence.
  normalRatingMinimizedSeconds = 0;
  CheckNormalRatingGoToPlayStoreButtonIsClicked = false;
  normalRatingLastMinimize.reset();
  co_await Wait(0.2);
  Ref("Home_Scene_Loading_Page").SetActive(false);
}

Task HomeSceneScript::IncentivizeRatingSendToPlayStoreWait() {
  Ref("Home_Scene_Loading_Page").SetActive(true);
  co_await Wait(1.5);
  Svc().device->OpenStorePage(Svc().device->AppPackageId());
  co_await Wait(1.5);
  // Unlike the normal prompt, a short or refused absence is reported on a page of its own. The
  // incentivized page stays open beneath it, so the player can try again or put it off.
  if (incentivizedRatingMinimizedSeconds < kIncentivizedAbsenceSeconds || AbsenceRefused(Svc())) {
    Ref("Failed_To_Get_Incentivize_Rating_Coins_Page").SetActive(true);
  } else {
    Ref("Incentivize_Rate_This_App_Page").SetActive(false);
    IncrementHundredRatingPointsVirtualCurrency();
    IncrementCoinVirtualCurrencyForIncentivizeRating();
  }
  incentivizedRatingMinimizedSeconds = 0;
  CheckIncentivizeRatingGoToPlayStoreButtonIsClicked = false;
  incentivizedRatingLastMinimize.reset();
  co_await Wait(0.2);
  Ref("Home_Scene_Loading_Page").SetActive(false);
}

void HomeSceneScript::OnAppPause(bool paused) { TrackRatingAbsence(paused); }

void HomeSceneScript::OnAppFocus(bool focused) {
  // Losing focus alone is not passed on as leaving; only a pause is.
  if (focused) TrackRatingAbsence(false);
}

// Resume and focus both measure on the way back; the later measure wins and only grows.
void HomeSceneScript::TrackRatingAbsence(bool leaving) {
  // Each entry joins the flag set by a rate button to that prompt's departure time and measured
  // seconds, which its wait routine later tests and clears.
  TrackAwayTrips(leaving, Svc().clock->NowLocal(),
                 {{CheckNormalRatingGoToPlayStoreButtonIsClicked, normalRatingLastMinimize, normalRatingMinimizedSeconds},
                  {CheckIncentivizeRatingGoToPlayStoreButtonIsClicked, incentivizedRatingLastMinimize,
                   incentivizedRatingMinimizedSeconds}});
}

}  // namespace hilo

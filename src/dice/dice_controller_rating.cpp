// The game screen's rating prompts: after a run of won rounds and from the star button, the
// visit to the store page, and the payment when the player comes back after staying away long
// enough to rate (measured on the wall clock; no frame runs while the app is away).
#include <string>

#include "dice/dice_controller.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "wallet/currency_codes.h"
#include "platform/tamper.h"

namespace hilo {

namespace {

constexpr int32_t kRatingPointsDone = 100;  // "RP" from which the game screen stops prompting
constexpr double kNormalAbsenceSeconds = 10;
constexpr double kIncentivizedAbsenceSeconds = 20;

bool PromptsAt(int32_t wins) { return wins == 20 || wins == 30 || wins == 40 || wins == 50; }

}  // namespace

void DiceController::ShowRatingForm(bool coinTest) {
  const bool incentivized = IncentivizeRating && coinTest;
  Incentivize_Rate_This_App_Page->SetActive(incentivized);
  Rate_This_App_Page->SetActive(!incentivized);
}

void DiceController::ShowRatingPageAfterSomeCoinsWinning() {
  if (balances.ratingsPageCount >= kRatingPointsDone) return;
  ++playerWinningCountForShowingRatingsPage;
  Svc().store->SetInt(kPlayerWinningCountForShowingRatingsPageKey, playerWinningCountForShowingRatingsPage);
  if (!PromptsAt(playerWinningCountForShowingRatingsPage)) return;
  DiceInvisible();
  ShowRatingForm(coinsHolder >= Show_Incentivize_Rating_Page_When_User_Have_More_Than_That_Coins);
}

void DiceController::OpenRatingsPageStarButton() {
  const int32_t threshold = Show_Incentivize_Rating_Page_When_User_Have_More_Than_That_Coins;
  DiceInvisible();
  ShowRatingForm(balances.ratingsPageCount < kRatingPointsDone &&
                 (balances.coins >= threshold || coinsHolder >= threshold));
}

void DiceController::RateLaterButton() {
  Rate_This_App_Page->SetActive(false);
  DiceVisible();
  // The prompt comes back after ten more won rounds.
  playerWinningCountForShowingRatingsPage = 10;
  Svc().store->SetInt(kPlayerWinningCountForShowingRatingsPageKey, 10);
}

void DiceController::IncentivizeRatingLaterButton() {
  Incentivize_Rate_This_App_Page->SetActive(false);
  DiceVisible();
  playerWinningCountForShowingRatingsPage = 10;
  Svc().store->SetInt(kPlayerWinningCountForShowingRatingsPageKey, 10);
}

void DiceController::CloseFailedToGetIncentivizedRatingCoinsImageButtonOK() {
  Failed_To_Get_Incentivize_Rating_Coins_Page->SetActive(false);
}

void DiceController::RateButton() {
  CheckNormalRatingGoToPlayStoreButtonIsClicked = true;
  normalRatingLastMinimize.reset();
  StartRoutine("NormalRatingSendToPlayStoreWait", NormalRatingSendToPlayStoreWait());
}

void DiceController::IncentivizeRatingRateButton() {
  CheckIncentivizeRatingGoToPlayStoreButtonIsClicked = true;
  incentivizedRatingLastMinimize.reset();
  StartRoutine("IncentivizeRatingSendToPlayStoreWait", IncentivizeRatingSendToPlayStoreWait());
}

Task DiceController::NormalRatingSendToPlayStoreWait() {
  Game_Scene_Loading_Page->SetActive(true);
  co_await Wait(1.5);
  Svc().device->OpenStorePage(Svc().device->AppPackageId());
  // The store sends the app to the background; this wait ends only after the player is back.
  co_await Wait(1.5);
  if (normalRatingMinimizedSeconds < kNormalAbsenceSeconds || AbsenceRefused(Svc())) {
    normalRatingMinimizedSeconds = 0;
    CheckNormalRatingGoToPlayStoreButtonIsClicked = false;
    DiceInvisible();
  } else {
    Rate_This_App_Page->SetActive(false);
    IncrementHundredRatingPointsVirtualCurrency();
    normalRatingMinimizedSeconds = 0;
    CheckNormalRatingGoToPlayStoreButtonIsClicked = false;
    DiceVisible();
  }
  normalRatingLastMinimize.reset();
  co_await Wait(0.2);
  Game_Scene_Loading_Page->SetActive(false);
}

Task DiceController::IncentivizeRatingSendToPlayStoreWait() {
  Game_Scene_Loading_Page->SetActive(true);
  co_await Wait(1.5);
  Svc().device->OpenStorePage(Svc().device->AppPackageId());
  co_await Wait(1.5);
  if (incentivizedRatingMinimizedSeconds < kIncentivizedAbsenceSeconds || AbsenceRefused(Svc())) {
    Failed_To_Get_Incentivize_Rating_Coins_Page->SetActive(true);
    incentivizedRatingMinimizedSeconds = 0;
    CheckIncentivizeRatingGoToPlayStoreButtonIsClicked = false;
  } else {
    Incentivize_Rate_This_App_Page->SetActive(false);
    IncrementHundredRatingPointsVirtualCurrency();
    IncrementCoinVirtualCurrencyForIncentivizeRating();
    incentivizedRatingMinimizedSeconds = 0;
    CheckIncentivizeRatingGoToPlayStoreButtonIsClicked = false;
    RetrieveUserGamePointsDataFromPlayDatabaseOnStart();
  }
  incentivizedRatingLastMinimize.reset();
  co_await Wait(0.2);
  Game_Scene_Loading_Page->SetActive(false);
}

void DiceController::IncrementHundredRatingPointsVirtualCurrency() {
  Svc().backend->AddCurrency(
      {std::string(currency::RatingPrompts), 100},
      // The automatic prompt and the incentivised star offer stop at once.
      Guard([this](const ModifyCurrencyResult& r) { balances.ratingsPageCount = r.balance; }),
      Guard([this](const BackendError& e) { LogFailure("IncrementHundredRatingPointsVirtualCurrency", e); }));
}

void DiceController::IncrementCoinVirtualCurrencyForIncentivizeRating() {
  Svc().backend->AddCurrency(
      {std::string(currency::Coins), 150}, Guard([this](const ModifyCurrencyResult&) {
        PlayCoinWinSound();
        Svc().device->ShowToast("Successfully credited 150 Coins.");
        RetrieveUserGamePointsDataFromPlayDatabaseOnStart();
      }),
      Guard([this](const BackendError& e) { LogFailure("IncrementCoinVirtualCurrencyForIncentivizeRating", e); }));
}

// ---- absence timing ----

void DiceController::OnAppPause(bool paused) { TrackRatingAbsence(paused); }

void DiceController::OnAppFocus(bool focused) {
  if (focused) TrackRatingAbsence(false);
}

// Resume and focus both measure on the way back; the later measure wins and only grows.
void DiceController::TrackRatingAbsence(bool leaving) {
  TrackAwayTrips(leaving, Svc().clock->NowLocal(),
                 {{CheckNormalRatingGoToPlayStoreButtonIsClicked, normalRatingLastMinimize, normalRatingMinimizedSeconds},
                  {CheckIncentivizeRatingGoToPlayStoreButtonIsClicked, incentivizedRatingLastMinimize,
                   incentivizedRatingMinimizedSeconds}});
}

}  // namespace hilo

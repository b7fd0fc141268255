// The game screen's view of the balances: the read at start, the round's grants and spends,
// play blocking, the stamina refill and its claim, and the play statistics.
#include <string>

#include "dice/dice_controller.h"
#include "dice/dice_visibility_script.h"
#include "platform/audio.h"
#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "runtime/object.h"
#include "platform/random.h"
#include "runtime/runtime.h"
#include "platform/services.h"
#include "wallet/currency_codes.h"

namespace hilo {

namespace {

// The amount is a positive size; the direction comes from calling AddCurrency or SubtractCurrency
// with the request.
ModifyCurrencyRequest Change(std::string_view code, int32_t amount) { return {std::string(code), amount}; }

}  // namespace

// Callers pass their own method name, so a warning can be traced to its request. For the round's
// grants and spends this warning is the only effect of a failure: texts and fields keep their
// earlier values.
void DiceController::LogFailure(const char* operation, const BackendError& error) const {
  Svc().log->Warning(error.FailureText(operation));
}

// Changes the text alone; the snapshot in balances and the coin listeners are left as they are.
void DiceController::ShowCoins(int32_t coins) { coinCountText->SetText(std::to_string(coins)); }

// ---- balance read ----

void DiceController::RetrieveUserGamePointsDataFromPlayDatabaseOnStart() {
  Svc().backend->GetInventory(
      Guard([this](const InventoryResult& r) {
        const BalanceMap& b = r.balances;
        balances.coins = BalanceOf(b, currency::Coins);
        // Stamina and clicky points stay local: this read passes them to the texts and does not
        // store them in the snapshot.
        const int32_t stamina = BalanceOf(b, currency::Stamina);
        const int32_t clickyPoints = BalanceOf(b, currency::ClickyPoints);
        balances.zavidevaOffersCompletedCount = BalanceOf(b, currency::InstallOffers);
        balances.affiliateOffersCompletedCount = 0;  // "AO" is never read
        balances.isNewUserCount = BalanceOf(b, currency::TimedRewardClaims);
        balances.ratingsPageCount = BalanceOf(b, currency::RatingPrompts);
        balances.interstitialRewardedButtonClickedCount = BalanceOf(b, currency::FreeStaminaRefills);

        ShowCoins(balances.coins);
        staminaCountText->SetText(std::to_string(stamina));
        clickyPointCountText->SetText(std::to_string(clickyPoints));
        clickyPointsRemainingCountText->SetText(std::to_string(clickyPoints));
        // This read can close play but does not open it; a confirmed refill does that through
        // OpenPlay.
        if (stamina <= 0) BlockPlay();
      }),
      Guard([this](const BackendError& e) { LogFailure("RetrieveUserGamePointsDataFromPlayDatabaseOnStart", e); }));
}

// ---- the round's grants and spends ----

void DiceController::IncrementOneCoinVirtualCurrency() {
  Svc().backend->AddCurrency(
      Change(currency::Coins, 1),
      Guard([this](const ModifyCurrencyResult& r) {
        coinsHolder = r.balance;
        ShowCoins(coinsHolder);
        // Listeners run in the order they registered, after the text is updated and before the
        // rating check. A listener must not register another from inside this call, because
        // push_back may move the vector under the loop.
        for (auto& listener : coinBalanceListeners_) listener(coinsHolder);
        ShowRatingPageAfterSomeCoinsWinning();
      }),
      Guard([this](const BackendError& e) { LogFailure("IncrementOneCoinVirtualCurrency", e); }));
}

void DiceController::DecrementOneStaminaVirtualCurrency() {
  Svc().backend->SubtractCurrency(
      Change(currency::Stamina, 1),
      Guard([this](const ModifyCurrencyResult& r) {
        staminaCountText->SetText(std::to_string(r.balance));
        // The returned balance decides, not a count kept here: spending the last heart returns 0,
        // which shows 0 and blocks play.
        if (r.balance <= 0) BlockPlay();
      }),
      Guard([this](const BackendError& e) { LogFailure("DecrementOneStaminaVirtualCurrency", e); }));
}

void DiceController::IncrementOneClickyPointsVirtualCurrency() {
  Svc().backend->AddCurrency(
      Change(currency::ClickyPoints, 1),
      Guard([this](const ModifyCurrencyResult& r) {
        // Kept in a field because the routine reads it only after its wait, when this result is
        // gone.
        clickyPointsHolder = r.balance;
        StartRoutine("IncrementClickyPointsTextShowingWait", IncrementClickyPointsTextShowingWait());
      }),
      Guard([this](const BackendError& e) { LogFailure("IncrementOneClickyPointsVirtualCurrency", e); }));
}

// The new balance waits for the streak celebration to play out.
Task DiceController::IncrementClickyPointsTextShowingWait() {
  co_await Wait(1.8);
  clickyPointCountText->SetText(std::to_string(clickyPointsHolder));
  clickyPointsRemainingCountText->SetText(std::to_string(clickyPointsHolder));
  clickyPointsHolder = 0;
}

// Mirror of OpenPlay: both must switch the same three objects, or a refill would leave part of the
// block in place.
void DiceController::BlockPlay() {
  Guard_Play_Button->SetActive(true);
  Play_Button_Hi->SetInteractable(false);
  Play_Button_Lo->SetInteractable(false);
}

void DiceController::OpenPlay() {
  Guard_Play_Button->SetActive(false);
  Play_Button_Hi->SetInteractable(true);
  Play_Button_Lo->SetInteractable(true);
}

// ---- stamina reward page ----

void DiceController::OpenStaminaRewardPageButton() {
  // The die is hidden for as long as the offer is open. A refill swaps this page for the granting
  // page without showing the die, and the claim returns here, so the page's close button is what
  // brings it back.
  DiceInvisible();
  Stamina_Reward_Page->SetActive(true);
}

void DiceController::CloseStaminaRewardPageButton() {
  DiceVisible();
  Stamina_Reward_Page->SetActive(false);
}

void DiceController::CloseStaminaRewardFailedPageOkButton() { Stamina_Reward_Failed_Page->SetActive(false); }

// The ad events clear their request flag right after this returns, so the amount has to be drawn
// during the call and not in a later callback or routine.
void DiceController::RunStaminaRefillSequence() {
  IncrementStaminaVirtualCurrency();
  Got_Stamina_Reward_Page->SetActive(true);
  Claim_Staminas_Button_Loading_Image->SetActive(true);
  Stamina_Reward_Page->SetActive(false);
  PlayButton_Enable_Disable->SetActive(true);
  StartRoutine("ClaimStaminaButtonfunctionWait", ClaimStaminaButtonfunctionWait());
}

void DiceController::IncrementStaminaVirtualCurrency() {
  // A rewarded video watched to its end pays more than a free refill or an interstitial.
  const bool afterRewardedVideo = adFlags.isRewardRewardedButtonClicked && !adFlags.isInterstitialRewardedButtonClicked;
  // With only the rewarded flag set the draw is 4 to 6. If an interstitial request is pending as
  // well, the lower range of 2 to 3 applies.
  randomHeartIncrementCount = afterRewardedVideo ? Svc().random->Range(4, 6) : Svc().random->Range(2, 3);
  GotStaminaRewardPageStaminaCountText->SetText(std::to_string(randomHeartIncrementCount));
  Svc().backend->AddCurrency(
      Change(currency::Stamina, randomHeartIncrementCount),
      Guard([this](const ModifyCurrencyResult& r) {
        // Play opens as soon as the refill is confirmed; the text waits for the claim.
        staminaBalance = r.balance;
        OpenPlay();
      }),
      Guard([this](const BackendError& e) {
        LogFailure("IncrementStaminaVirtualCurrency", e);
        // The granting page has no way out of its own and would wait for ever: back to the offer,
        // from which the player may try again or close it.
        StopRoutine("ClaimStaminaButtonfunctionWait");
        Got_Stamina_Reward_Page->SetActive(false);
        Claim_Staminas_Button_Loading_Image->SetActive(false);
        Stamina_Reward_Page->SetActive(true);
      }));
}

Task DiceController::ClaimStaminaButtonfunctionWait() {
  // The grant's callback sets staminaBalance, which ends this wait. It relies on the last claim
  // having set the field back to 0; a leftover balance would enable the claim button before the
  // new grant is confirmed.
  co_await Until([this] { return staminaBalance > 0; });
  Claim_Staminas_Button_Loading_Image->SetActive(false);
  Claim_Staminas_Button_Text->SetActive(true);
  ClaimStaminasButton->SetInteractable(true);
}

// Claiming grants nothing: the hearts were added when the refill was confirmed. It only shows the
// result and resets the page.
void DiceController::ClaimStaminaButton() {
  Got_Stamina_Reward_Page->SetActive(false);
  Stamina_Reward_Page->SetActive(true);
  // Must come before the reset below: with a confirmed balance of 5, the other order would show 0.
  staminaCountText->SetText(std::to_string(staminaBalance));
  staminaBalance = 0;
  PlayCoinWinSound();
  Svc().device->ShowToast("successfylly credited " + std::to_string(randomHeartIncrementCount) + " hearts");
  // Puts the button back to its waiting state, since the next refill turns on only the loading
  // image and expects the text hidden and the button disabled.
  Claim_Staminas_Button_Loading_Image->SetActive(false);
  Claim_Staminas_Button_Text->SetActive(false);
  ClaimStaminasButton->SetInteractable(false);
}

// ---- sounds ----

void DiceController::PlayCoinWinSound() { PlayOnAdo(Clip("Coin_Win_Sound")); }
void DiceController::PlayStaminaLoseSound() { PlayOnAdo(Clip("Stamina_Lose_Sound")); }
void DiceController::PlayReceivedStaminaSound() { PlayOnAdo(Clip("Received_Stamina_Sound")); }

// ---- statistics ----

void DiceController::SaveGameData() {
  LocalStore& store = *Svc().store;
  store.SetInt(kTotalWinCountSave, totalWinCount);
  store.SetInt(kTotalLoseCountSave, totalLoseCount);
  store.SetInt(kTotalPlayedCountSave, totalPlayedCount);
}

// Overwrites the counts in memory, so any not yet written by SaveGameData are lost.
void DiceController::LoadGameData() {
  const LocalStore& store = *Svc().store;
  totalWinCount = store.GetInt(kTotalWinCountSave);
  totalLoseCount = store.GetInt(kTotalLoseCountSave);
  totalPlayedCount = store.GetInt(kTotalPlayedCountSave);
}

void DiceController::DeleteStatisticsButton() {
  totalWinCount = 0;
  totalLoseCount = 0;
  totalPlayedCount = 0;
  // Without this write the next LoadGameData would bring the old counts back.
  SaveGameData();
}

}  // namespace hilo

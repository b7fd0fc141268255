/*
 * Runs a short tapping mini-game that spends one clicky point and pays one coin per tap. Starting
 * a turn asks the backend for the balances, then refuses it, admits it, or asks for a rewarded ad
 * first. An admitted turn begins its countdown at the first tap. When the countdown ends, the
 * coins are requested and the claim panel appears, and claiming unlocks the page's buttons for
 * another turn. The dice controller, when present, shows the balances, hides or shows the dice,
 * and shares the ad request flags.
 */
#include "dice/clicky_game_script.h"

#include <string>

#include "dice/dice_controller.h"
#include "platform/audio.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/currency_codes.h"

namespace hilo {

namespace {

void Show(Object* o) { o->SetActive(true); }
void Hide(Object* o) { o->SetActive(false); }
void Enable(Object* o) { o->SetInteractable(true); }
void Disable(Object* o) { o->SetInteractable(false); }

}  // namespace

// The two lookups may find nothing, so every later use of adsScript and diceController is
// null-checked. The Ref pointers are used unchecked, so this must run before OnStart or any
// handler.
void ClickyGameScript::OnCreated() {
  Runtime& rt = GetRuntime();
  adsScript = rt.Find<AdWrapper>();
  diceController = rt.Find<DiceController>();
  ado = Setting<std::string>("ado", GetObject().Name());
  showQuickClickyGameAds = Setting<bool>("showQuickClickyGameAds", false);
  ShowQuickClickyGameAdsByUserCoinValue = Setting<int32_t>("ShowQuickClickyGameAdsByUserCoinValue", 0);
  ShowWatchAdForStartClickyGameWhenUserHaveMoreThanThatCoins =
      Setting<int32_t>("ShowWatchAdForStartClickyGameWhenUserHaveMoreThanThatCoins", 0);

  Clicky_Game_Page = &Ref("Clicky_Game_Page");
  Time_Count_Timer = &Ref("Time_Count_Timer");
  Clicky_Game_Collectable_Coin_Image = &Ref("Clicky_Game_Collectable_Coin_Image");
  No_Clicky_Points_Page = &Ref("No_Clicky_Points_Page");
  // The game screen's own ads notice lies under the tap game's page: the layout may name another.
  Showing_Ads_Page = &Ref(Setting<std::string>("Showing_Ads_Page", "Showing_Ads_Page"));
  Watch_Ad_For_Start_Clicky_Game_Page = &Ref("Watch_Ad_For_Start_Clicky_Game_Page");
  Clicky_Button = &Ref("Clicky_Button");
  Start_Playing_Clicky_Game_Button = &Ref("Start_Playing_Clicky_Game_Button");
  Close_Clicky_Game_Page_Button = &Ref("Close_Clicky_Game_Page_Button");
  timeCountText = &Ref("timeCountText");
  Click_Count_Text = &Ref("Click_Count_Text");
  clickyGameCollectableCoinText = &Ref("clickyGameCollectableCoinText");

  if (diceController)
    diceController->SetAdPayee(AdPayee::ClickyGame, Guard([this] {
      Hide(Watch_Ad_For_Start_Clicky_Game_Page);
      // The order matters: starting the turn adds 1 to the played count, and the save that follows
      // sets it back to 0. A turn paid for by an ad therefore does not use up the new allowance.
      UserPermitedToPlayClickyGameFunction();
      SaveNumberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAdsFunction();
    }));
}

// Returns a reference so that writes reach the dice controller's flags. The component's own set
// stands in only when there is no controller.
AdRequestFlags& ClickyGameScript::Flags() { return diceController ? diceController->AdFlags() : ownFlags_; }

// Puts the page into its idle state. The tap button starts disabled because only an admitted turn
// may enable it.
void ClickyGameScript::OnStart() {
  Flags().isWatchAdForStartClickyGameButtonClicked = false;
  Hide(Clicky_Game_Page);
  Hide(Time_Count_Timer);
  Disable(Clicky_Button);
  Hide(Clicky_Game_Collectable_Coin_Image);
  Hide(No_Clicky_Points_Page);
  Hide(Showing_Ads_Page);
  Hide(Watch_Ad_For_Start_Clicky_Game_Page);
}

void ClickyGameScript::LogFailure(const char* operation, const BackendError& error) const {
  Svc().log->Warning(error.FailureText(operation));
}

// ---- the page ----

void ClickyGameScript::OpenClickyPageButton() {
  if (diceController) diceController->DiceInvisible();
  Show(Clicky_Game_Page);
  if (adsScript) adsScript->HideBanner();
}

void ClickyGameScript::CloseClickyPageButton() {
  if (adsScript) adsScript->ShowBanner();
  StartRoutine("ClosingSequence", ClosingSequence());
}

// The page stays up for 0.25 s after the transition ad is requested, and only then do the dice
// come back in its place.
Task ClickyGameScript::ClosingSequence() {
  if (diceController) diceController->ShowInterstitialAdsOnTransition();
  co_await Wait(0.25);
  Hide(Clicky_Game_Page);
  if (diceController) diceController->DiceVisible();
}

void ClickyGameScript::BackFromClickyGameOkButton() {
  Hide(No_Clicky_Points_Page);
  Hide(Clicky_Game_Page);
  if (diceController) diceController->DiceVisible();
}

// ---- admission ----

void ClickyGameScript::StartPlayingClickyGameButton() {
  // Disabled before the request goes out, so a second press cannot start another check while the
  // answer is pending.
  Disable(Start_Playing_Clicky_Game_Button);
  CheckStartPlayingClickyGame();
}

// Decides admission from fresh balances in three steps: no clicky point means no turn, too few
// coins means a turn without an ad, and otherwise the stored allowance decides. The point is only
// checked here; it is spent once the turn starts.
void ClickyGameScript::CheckStartPlayingClickyGame() {
  Svc().backend->GetInventory(
      Guard([this](const InventoryResult& r) {
        // Kept for AfterTurnAdSequence, which therefore compares the balance from before this
        // turn's winnings.
        userCoinValue = BalanceOf(r.balances, currency::Coins);
        if (BalanceOf(r.balances, currency::ClickyPoints) < 1) {
          Show(No_Clicky_Points_Page);
          Enable(Start_Playing_Clicky_Game_Button);
          return;
        }
        // With a setting of 500, a player holding 499 coins plays at once, while one holding 500
        // goes on to the allowance check.
        if (userCoinValue < ShowWatchAdForStartClickyGameWhenUserHaveMoreThanThatCoins) {
          Hide(Watch_Ad_For_Start_Clicky_Game_Page);
          UserPermitedToPlayClickyGameFunction();
          return;
        }
        const LocalStore& store = *Svc().store;
        numberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAds =
            store.GetInt(kSaveNumberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAdsKey);
        userPlayedClickyGameWithoutWtchingVideoAds = store.GetInt(kSaveUserPlayedClickyGameWithoutWtchingVideoAdsKey);
        // With an allowance of 2, turns start at played counts 0 and 1; at 2 the ad page appears.
        // Two stored zeros also ask for an ad, since 0 >= 0.
        if (userPlayedClickyGameWithoutWtchingVideoAds >= numberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAds)
          Show(Watch_Ad_For_Start_Clicky_Game_Page);  // the start button stays disabled
        else
          UserPermitedToPlayClickyGameFunction();
      }),
      Guard([this](const BackendError& e) { LogFailure("CheckStartPlayingClickyGame", e); }));
}

void ClickyGameScript::WatchAdForStartClickyGameButton() {
  // The request is marked as the tap game's before the ad is shown, so the asker is already
  // recorded when the ad runs.
  AskFor(Flags(), AdAsker::ClickyGame);
  if (adsScript) adsScript->ShowRewarded();
}

// Declining the ad ends the attempt without a turn, so the start button that admission left
// disabled has to be given back here.
void ClickyGameScript::CloseWatchAdForStartClickyGameButton() {
  Hide(Watch_Ad_For_Start_Clicky_Game_Page);
  Enable(Start_Playing_Clicky_Game_Button);
  Enable(Close_Clicky_Game_Page_Button);
}

// Draws a new allowance and clears the played count, storing both so that they outlast this
// component.
void ClickyGameScript::SaveNumberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAdsFunction() {
  LocalStore& store = *Svc().store;
  numberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAds = Svc().random->Range(1, 3);
  store.SetInt(kSaveNumberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAdsKey,
               numberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAds);
  userPlayedClickyGameWithoutWtchingVideoAds = 0;
  store.SetInt(kSaveUserPlayedClickyGameWithoutWtchingVideoAdsKey, 0);
}

// ---- a turn ----

void ClickyGameScript::UserPermitedToPlayClickyGameFunction() {
  // Only sets the clock; the countdown itself waits for the first tap, so a player can pause
  // before tapping without losing time.
  timeLeft = 3;
  timeCountText->SetText("3");
  Enable(Clicky_Button);
  Show(Time_Count_Timer);
  // The turn does not wait for the spend's answer.
  DecremenOnetClickyPointsVirtualCurrency();
  Disable(Start_Playing_Clicky_Game_Button);
  // Both buttons stay locked until the coins are claimed, which keeps the player from closing the
  // page or starting a second turn midway.
  Disable(Close_Clicky_Game_Page_Button);
  userPlayedClickyGameWithoutWtchingVideoAds += 1;
  Svc().store->SetInt(kSaveUserPlayedClickyGameWithoutWtchingVideoAdsKey, userPlayedClickyGameWithoutWtchingVideoAds);
}

// The point texts change only when the backend answers, and show the balance it returned. A failed
// spend is logged and the turn carries on.
void ClickyGameScript::DecremenOnetClickyPointsVirtualCurrency() {
  Svc().backend->SubtractCurrency(
      {std::string(currency::ClickyPoints), 1},
      Guard([this](const ModifyCurrencyResult& r) {
        if (!diceController) return;
        diceController->clickyPointCountText->SetText(std::to_string(r.balance));
        diceController->clickyPointsRemainingCountText->SetText(std::to_string(r.balance));
      }),
      Guard([this](const BackendError& e) { LogFailure("DecremenOnetClickyPointsVirtualCurrency", e); }));
}

void ClickyGameScript::ClickyButton() { StartRoutine("ClickyButtonFunction", ClickyButtonFunction()); }

Task ClickyGameScript::ClickyButtonFunction() {
  Svc().audio->PlayOneShot(ado, Setting<std::string>("Button_Click_Sound_1", "Button_Click_Sound_1"));
  clickyButtonClicksCount = static_cast<uint8_t>(clickyButtonClicksCount + 1);
  Click_Count_Text->SetText(std::to_string(clickyButtonClicksCount));
  // Only the tap that brings the count to 1 starts the countdown, so one turn has one countdown.
  if (clickyButtonClicksCount == 1) StartRoutine("LoseTime", LoseTime());
  // One tap per 0.2 seconds.
  if (timeLeft >= 0) {
    Disable(Clicky_Button);
    co_await Wait(0.2);
    Enable(Clicky_Button);
  }
  // The countdown may have ended during the pause.
  if (timeLeft <= 0) Disable(Clicky_Button);
}

// Counts 3, 2, 1, 0 in steps of 0.8 s, so a turn lasts about 2.4 s from the first tap. At one tap
// per 0.2 s that leaves room for about 12 taps.
Task ClickyGameScript::LoseTime() {
  for (;;) {
    co_await Wait(0.8);
    timeLeft -= 1;
    timeCountText->SetText(std::to_string(timeLeft));
    if (timeLeft <= 0) break;
  }
  Disable(Clicky_Button);
  IncrementCoinsVirtualCurrencyByPayingClickyGame();
  StartRoutine("AfterTurnAdSequence", AfterTurnAdSequence());
}

void ClickyGameScript::IncrementCoinsVirtualCurrencyByPayingClickyGame() {
  // Copied because the count is cleared below while the request may still be open. Seven taps ask
  // for 7 coins, and the panel shows 7 without waiting for the answer.
  const int32_t taps = clickyButtonClicksCount;
  Svc().backend->AddCurrency(
      {std::string(currency::Coins), taps}, Guard([this](const ModifyCurrencyResult& r) {
        // Holds the new balance until the claim shows it; 0 means there is nothing waiting to be
        // shown.
        coinBalance = r.balance;
        // Claimed before this answer came: the claim had no balance to show, so it shows now.
        if (!Clicky_Game_Collectable_Coin_Image->ActiveSelf()) {
          if (diceController) diceController->ShowCoins(coinBalance);
          coinBalance = 0;
        }
      }),
      Guard([this](const BackendError& e) { LogFailure("IncrementCoinsVirtualCurrencyByPayingClickyGame", e); }));
  clickyGameCollectableCoinText->SetText(std::to_string(taps));
  Show(Clicky_Game_Collectable_Coin_Image);
  // Back to 0 so that the next turn's first tap counts as 1 and starts its countdown.
  clickyButtonClicksCount = 0;
}

// Picks one of three endings: an immediate interstitial when the quick setting is on and the coins
// reach its threshold, an announced one for players above 100 coins, or none.
Task ClickyGameScript::AfterTurnAdSequence() {
  if (showQuickClickyGameAds && userCoinValue >= ShowQuickClickyGameAdsByUserCoinValue) {
    if (adsScript) adsScript->ShowInterstitial();
    co_return;
  }
  // Either figure above 100 is enough; exactly 100 in both shows no ad.
  const bool rich = diceController && (diceController->Balances().coins > 100 || diceController->coinsHolder > 100);
  if (!rich) co_return;
  Show(Showing_Ads_Page);
  co_await Wait(0.75);
  if (adsScript) adsScript->ShowInterstitial();
  co_await Wait(0.1);
  Hide(Showing_Ads_Page);
}

void ClickyGameScript::ClickyGameCoinClaimButton() {
  // Before the grant's answer (or after it failed) there is no balance to show: the coin text
  // keeps the last balance the backend returned rather than showing 0, and a late answer shows
  // its balance when it comes.
  if (coinBalance > 0 && diceController) diceController->ShowCoins(coinBalance);
  coinBalance = 0;
  Hide(Clicky_Game_Collectable_Coin_Image);
  // Undoes the locks set when the turn began, whether or not the grant has been answered.
  Enable(Start_Playing_Clicky_Game_Button);
  Enable(Close_Clicky_Game_Page_Button);
  if (diceController) diceController->PlayCoinWinSound();
}

// The strings are the names the handlers are looked up by, so renaming a method must leave its
// string unchanged.
void ClickyGameScript::PublishHandlers(Handlers& h) {
  h.Add("OpenClickyPageButton", [this] { OpenClickyPageButton(); });
  h.Add("CloseClickyPageButton", [this] { CloseClickyPageButton(); });
  h.Add("StartPlayingClickyGameButton", [this] { StartPlayingClickyGameButton(); });
  h.Add("ClickyButton", [this] { ClickyButton(); });
  h.Add("ClickyGameCoinClaimButton", [this] { ClickyGameCoinClaimButton(); });
  h.Add("WatchAdForStartClickyGameButton", [this] { WatchAdForStartClickyGameButton(); });
  h.Add("CloseWatchAdForStartClickyGameButton", [this] { CloseWatchAdForStartClickyGameButton(); });
  h.Add("BackFromClickyGameOkButton", [this] { BackFromClickyGameOkButton(); });
}

}  // namespace hilo

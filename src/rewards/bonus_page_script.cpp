/*
 * Turns dice throws into a bonus that is paid for an ad followed by an install. Each throw
 * reported by the hub raises a count in the local store, and each coin balance it reports redraws
 * the progress and may open the page. The ad button then raises a request flag, the app's pause
 * records the time and the number of installed apps, and regaining focus starts a routine that
 * compares both with the present, pays or refuses, and clears the attempt. The request and
 * watching flags live in the hub when there is one, so this code shares them with the ad events.
 */
#include "rewards/bonus_page_script.h"

#include <chrono>
#include <cmath>
#include <string>

#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/currency_codes.h"
#include "platform/tamper.h"

namespace hilo {

namespace {

// The toast in PayBonus spells out 200 in its own text, so a change here must be made there too.
constexpr int32_t kBonusCoins = 200;
// Time away a bonus needs: a rewarded video is longer than an interstitial.
constexpr double kRewardedAwaySeconds = 75;
constexpr double kInterstitialAwaySeconds = 50;

void Show(Object* o) { o->SetActive(true); }
void Hide(Object* o) { o->SetActive(false); }

}  // namespace

void BonusPageScript::OnCreated() {
  Runtime& rt = GetRuntime();
  // Either search may find nothing, so later uses check for null. Without a hub there are no throw
  // or balance events, and nothing here counts throws or opens the page by itself.
  adsScript = rt.Find<AdWrapper>();
  diceController = rt.Find<GameHub>();
  Show_RVA_Bonus_Page = Setting<int32_t>("Show_RVA_Bonus_Page", 100);
  Show_RVA_Bonus_Page_When_User_Have_More_Than_That_Coins =
      Setting<int32_t>("Show_RVA_Bonus_Page_When_User_Have_More_Than_That_Coins", 0);

  // Ref yields a reference, so these pointers are not null once creation is done, and the rest of
  // the class uses them unchecked.
  Bonus_Rewarded_Video_Ad_page = &Ref("Bonus_Rewarded_Video_Ad_page");
  Bonus_Cancel_Page = &Ref("Bonus_Cancel_Page");
  Failed_To_Complete_Bonus_Steps_Page = &Ref("Failed_To_Complete_Bonus_Steps_Page");
  // Other pages of the screen have a please-wait page of their own: the layout names this one.
  Please_Wait_Page = &Ref(Setting<std::string>("Please_Wait_Page", "Please_Wait_Page"));
  Bonus_Page_Showing_Indicator_Info_Image = &Ref("Bonus_Page_Showing_Indicator_Info_Image");
  BonusPageShowingIndicatorFillBarImage = &Ref("BonusPageShowingIndicatorFillBarImage");
  Fill_Bar_Percentage_Indicator_Text = &Ref("Fill_Bar_Percentage_Indicator_Text");

  // The two subscriptions divide the work: a throw only adds to the count, while the decision to
  // open the page waits for a returned balance, because it needs the number of coins.
  if (diceController) {
    diceController->OnThrown(Guard([this] { IncrementBonusPageCount(); }));
    diceController->OnCoinBalanceReturned(Guard([this](int32_t coins) { ShowBonusRewardedVideoAdPage(coins); }));
  }
}

// Returns a reference, not a copy: a flag cleared here is cleared for everyone who reads the hub's
// set.
AdRequestFlags& BonusPageScript::Flags() { return diceController ? diceController->AdFlags() : ownFlags_; }

void BonusPageScript::OnStart() {
  Hide(Bonus_Page_Showing_Indicator_Info_Image);
  Hide(Bonus_Cancel_Page);
  Hide(Please_Wait_Page);
  Hide(Failed_To_Complete_Bonus_Steps_Page);
  Hide(Bonus_Rewarded_Video_Ad_page);
  // A request left standing from before would make the first focus gain look like a return from an
  // ad, so the attempt starts with its flags down.
  AdRequestFlags& f = Flags();
  f.isBonusRewardedVideoAdButtonClicked = false;
  f.isBonusInterstitialAdButtonClicked = false;
  f.isPlayerWatchingBonusRewardedVideoAd = false;
  f.isPlayerWatchingBonusInterstitialAd = false;
  isPlayerClickedBonusRewardedVideoAd = false;
  StartRoutine("FirstProgressDraw", FirstProgressDraw());
}

Task BonusPageScript::FirstProgressDraw() {
  // A throw or a balance within this second draws the progress sooner, since both call the same
  // function.
  co_await Wait(1.0);
  BonusPageShowingIndicatorFunction();
}

// ---- progress ----

void BonusPageScript::BonusPageShowingIndicatorFunction() {
  // The stored count is the authority and the member only a copy, so the callers that change the
  // count write the store before they call this.
  bonusPageCount = Svc().store->GetInt(kBonusPageCountKey);
  // A threshold of 0 (a bad setting) would divide by zero: the page is then always due.
  const float fill = Show_RVA_Bonus_Page > 0 ? static_cast<float>(bonusPageCount) / static_cast<float>(Show_RVA_Bonus_Page) : 1.0f;
  // The fill is not capped here: 120 throws against a threshold of 100 give 1.2 and the text 120%,
  // which happens while the balance is still too low for the page to open.
  BonusPageShowingIndicatorFillBarImage->SetFill(fill);
  // The percentage is worked out in the fill's own 32-bit float and rounded half to even, as the
  // default rounding mode does: widened to double first, 0.025f * 100 reads 2.5000000373 and an
  // exact half would round away from its even neighbour.
  const long percent = std::lrint(fill * 100.0f);
  Fill_Bar_Percentage_Indicator_Text->SetText(std::to_string(percent) + "%");
}

// Adds to the stored value instead of the member, so throws made before a restart go on counting.
void BonusPageScript::IncrementBonusPageCount() {
  bonusPageCount = Svc().store->GetInt(kBonusPageCountKey) + 1;
  Svc().store->SetInt(kBonusPageCountKey, bonusPageCount);
  BonusPageShowingIndicatorFunction();
}

void BonusPageScript::SetZeroBonusPageCount() {
  bonusPageCount = 0;
  Svc().store->SetInt(kBonusPageCountKey, 0);
  BonusPageShowingIndicatorFunction();
}

// Unlike the throw count, this adds to the member. It relies on WatchBonusRewardedVideoAdButton
// having loaded the stored value earlier in the same attempt.
void BonusPageScript::IncrementWhichAdsToShowCount() {
  whichAdsToShowCount += 1;
  Svc().store->SetInt(kWhichAdsToShowCountKey, whichAdsToShowCount);
}

// ---- opening and cancelling ----

void BonusPageScript::ShowBonusRewardedVideoAdPage(int32_t coinsHolder) {
  // This call also reloads bonusPageCount from the store, so the comparisons below work on the
  // current number of throws.
  BonusPageShowingIndicatorFunction();
  if (bonusPageCount >= Show_RVA_Bonus_Page && coinsHolder >= Show_RVA_Bonus_Page_When_User_Have_More_Than_That_Coins) {
    if (diceController) diceController->DiceInvisible();
    Show(Bonus_Rewarded_Video_Ad_page);
  }
  // After a cancel the page comes back after more than 10 throws, whatever the balance.
  if (ifUserCancelBonusRewardPage == 1 && bonusPageCount > 10) {
    if (diceController) diceController->DiceInvisible();
    Show(Bonus_Rewarded_Video_Ad_page);
    // The early return is used up by one opening; another cancel is needed to grant it again.
    ifUserCancelBonusRewardPage = 0;
  }
}

// Pressing the button again closes the tip. The old routine is stopped on each press, so a tip
// closed and reopened after three seconds gets its full time and is not shut by the earlier timer.
void BonusPageScript::OpenBonusPageShowingIndicatorInfoImageButton() {
  Bonus_Page_Showing_Indicator_Info_Image->SetActive(!Bonus_Page_Showing_Indicator_Info_Image->ActiveSelf());
  // A tip closes by itself: left open it would lie over the check-ins and the offer for good.
  StopRoutine("HideInfoImageAfterAWhile");
  if (Bonus_Page_Showing_Indicator_Info_Image->ActiveSelf()) StartRoutine("HideInfoImageAfterAWhile", HideInfoImageAfterAWhile());
}

Task BonusPageScript::HideInfoImageAfterAWhile() {
  co_await Wait(Setting<double>("infoImageSeconds", 4.0));
  Hide(Bonus_Page_Showing_Indicator_Info_Image);
}

void BonusPageScript::ShowBonusCancelPageButton() { Show(Bonus_Cancel_Page); }
void BonusPageScript::NoHideBonusCancelPageButton() { Hide(Bonus_Cancel_Page); }
void BonusPageScript::HideFailedToCompleteBonusStepsPageButton() { Hide(Failed_To_Complete_Bonus_Steps_Page); }

void BonusPageScript::YesCancelBonusRewardedVideoAdPageButton() {
  SetZeroBonusPageCount();
  Hide(Bonus_Rewarded_Video_Ad_page);
  Hide(Bonus_Cancel_Page);
  if (diceController) diceController->DiceVisible();
  // Switches between 0 and 1. A first cancel gives 1, so the page can come back at the 11th throw;
  // a cancel while it is still 1 gives 0, and then only the normal threshold opens the page.
  ifUserCancelBonusRewardPage = ifUserCancelBonusRewardPage + 1 > 1 ? 0 : ifUserCancelBonusRewardPage + 1;
}

// ---- the ad and the return ----

void BonusPageScript::WatchBonusRewardedVideoAdButton() {
  LocalStore& store = *Svc().store;
  // The stored value chooses the ad: 0 gives the interstitial and 1 the rewarded video. Each
  // payment adds one, so after the video it stands at 2 and is put back to 0 here, which makes the
  // two kinds take turns.
  if (store.GetInt(kWhichAdsToShowCountKey) > 1) store.SetInt(kWhichAdsToShowCountKey, 0);
  whichAdsToShowCount = store.GetInt(kWhichAdsToShowCountKey);
  if (whichAdsToShowCount != 0) {
    // The request is recorded before the ad is shown, because the pause and focus handlers ignore
    // the app's comings and goings while no request stands.
    AskFor(Flags(), AdAsker::BonusRewarded);
    if (adsScript) adsScript->ShowRewarded();
  } else {
    AskFor(Flags(), AdAsker::BonusInterstitial);
    if (adsScript) adsScript->ShowInterstitial();
  }
}

int32_t BonusPageScript::InstalledAppCount() const {
  return static_cast<int32_t>(Svc().device->InstalledPackages().size());
}

void BonusPageScript::OnAppPause(bool paused) {
  const AdRequestFlags& f = Flags();
  // Only a pause with one of this page's requests standing is recorded. A further pause during the
  // same attempt overwrites the time and the app count, so the last departure is the one measured.
  if (!paused || !(f.isBonusRewardedVideoAdButtonClicked || f.isBonusInterstitialAdButtonClicked)) return;
  lastMinimize = Svc().clock->NowUtc();
  totalNumberOfAppsAreInstalledInPlayerDeviceBeforePause = InstalledAppCount();
}

void BonusPageScript::OnAppFocus(bool focused) {
  if (focused) StartRoutine("CheckAfterComingBack", CheckAfterComingBack());
}

Task BonusPageScript::CheckAfterComingBack() {
  // Held by reference across the waits, so the tests after them see what the ad events changed in
  // the meantime.
  AdRequestFlags& f = Flags();
  if (!f.isBonusRewardedVideoAdButtonClicked && !f.isBonusInterstitialAdButtonClicked) co_return;
  // The waits give the ad's events time to arrive before the watching flags are read.
  Show(Please_Wait_Page);
  co_await Wait(1.3);
  Hide(Please_Wait_Page);
  // No ad was seen to start, so the request is dropped quietly, without the failure page.
  if (!f.isPlayerWatchingBonusRewardedVideoAd && !f.isPlayerWatchingBonusInterstitialAd) {
    f.isBonusRewardedVideoAdButtonClicked = false;
    f.isBonusInterstitialAdButtonClicked = false;
    co_return;
  }
  Show(Please_Wait_Page);
  co_await Wait(1.3);
  Hide(Please_Wait_Page);
  // No pause was recorded: the player never left with the ad, so no time away counts.
  minimizedSeconds = lastMinimize ? std::chrono::duration<double>(Svc().clock->NowUtc() - *lastMinimize).count() : 0;
  totalNumberOfAppsAreInstalledInPlayerDeviceAfterFocus = InstalledAppCount();
  // The time away runs from the pause to this point, so the two waits above are part of it. The
  // kind of ad watched sets how much is needed.
  const double needed = f.isPlayerWatchingBonusRewardedVideoAd ? kRewardedAwaySeconds : kInterstitialAwaySeconds;
  // The totals must differ by exactly one: with 41 apps before, 42 pays, while 41 or 43 shows the
  // failure page. An install together with a removal leaves 41 and does not pay.
  if (minimizedSeconds >= needed && !AbsenceRefused(Svc()) &&
      totalNumberOfAppsAreInstalledInPlayerDeviceAfterFocus == totalNumberOfAppsAreInstalledInPlayerDeviceBeforePause + 1)
    StartRoutine("PayBonus", PayBonus());
  else
    Show(Failed_To_Complete_Bonus_Steps_Page);
  // Cleared after success and failure alike, so one ad is judged once and the next focus gain ends
  // at the first test. PayBonus reads none of these, so clearing them does not disturb it.
  f.isBonusRewardedVideoAdButtonClicked = false;
  f.isBonusInterstitialAdButtonClicked = false;
  f.isPlayerWatchingBonusRewardedVideoAd = false;
  f.isPlayerWatchingBonusInterstitialAd = false;
  isPlayerClickedBonusRewardedVideoAd = false;
  minimizedSeconds = 0;
  // The next attempt has to record a pause of its own; an old time left here would count as a very
  // long absence.
  lastMinimize.reset();
}

Task BonusPageScript::PayBonus() {
  // The count goes to zero before the wait, so a balance that arrives in the meantime does not
  // find the old count and open the page again.
  SetZeroBonusPageCount();
  Hide(Failed_To_Complete_Bonus_Steps_Page);
  Show(Please_Wait_Page);
  co_await Wait(2.6);
  Hide(Please_Wait_Page);
  Hide(Bonus_Rewarded_Video_Ad_page);
  // The page hid the die when it opened; with the page gone the table shows it again.
  if (diceController) diceController->DiceVisible();
  // The turn moves on before the backend answers, so it does not depend on how the grant ends.
  IncrementWhichAdsToShowCount();
  Svc().backend->AddCurrency(
      {std::string(currency::Coins), kBonusCoins},
      Guard([this](const ModifyCurrencyResult& r) {
        if (diceController) {
          diceController->ShowCoins(r.balance);
          diceController->PlayCoinWinSound();
        }
        Svc().device->ShowToast("Successfully credited 200 Coins.", true);
      }),
      Guard([this](const BackendError& e) { Svc().log->Warning("IncrementBonusCoins failed: " + std::string(e.Name())); }));
}

// The names are plain text, separate from the methods: renaming a method leaves its published name
// as it was.
void BonusPageScript::PublishHandlers(Handlers& h) {
  h.Add("OpenBonusPageShowingIndicatorInfoImageButton", [this] { OpenBonusPageShowingIndicatorInfoImageButton(); });
  h.Add("ShowBonusCancelPageButton", [this] { ShowBonusCancelPageButton(); });
  h.Add("YesCancelBonusRewardedVideoAdPageButton", [this] { YesCancelBonusRewardedVideoAdPageButton(); });
  h.Add("NoHideBonusCancelPageButton", [this] { NoHideBonusCancelPageButton(); });
  h.Add("WatchBonusRewardedVideoAdButton", [this] { WatchBonusRewardedVideoAdButton(); });
  h.Add("HideFailedToCompleteBonusStepsPageButton", [this] { HideFailedToCompleteBonusStepsPageButton(); });
}

}  // namespace hilo

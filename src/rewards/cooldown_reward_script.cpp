/*
 * Runs four timed rewards with one class, each set up by a row of the table below. A claim pays
 * coins, at once or when a rewarded video completes, then stores a standby mark as the timer's
 * start and asks for the server's time. When that time is in, the stored start is compared with
 * it, and the reward is either opened or put into a countdown that the frame updates draw. A
 * countdown that runs out leads back to the same time check. The timer's start and the run count
 * are kept in the local store, so a cooldown outlasts the screen.
 */
#include "rewards/cooldown_reward_script.h"

#include <algorithm>

#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "rewards/stored_timer_start.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/backend.h"
#include "wallet/currency_codes.h"
#include "rewards/server_time.h"

namespace hilo {

// Rows are filled by position, so a new field must keep its place in all of them. The timer and
// date keys name stored entries: changing one loses the cooldowns already running under it. The
// payee is registered only for rows paid by video, so the one given in the two check-in rows has
// no effect here.
const std::array<CooldownMember, 4> kCooldownMembers = {{
    {"HourlyCheckInScript", "HourlyCheckIn", "Hourly_Check_In", "_HourlyCheckInTimer", "_HourlyCheckInDate",
     "You've checked in this hour.", 10, false, AdAsker::HourlyCheckIn, &AdRequestFlags::isHourlyCheckInButtonClicked,
     AdPayee::VideoOffer1},
    {"DailyCheckInScript", "DailyCheckIn", "Daily_Check_In", "_DailyCheckInTimer", "_DailyCheckInDate",
     "You've checked in today.", 30, false, AdAsker::DailyCheckIn, &AdRequestFlags::isDailyCheckInButtonClicked,
     AdPayee::VideoOffer1},
    {"VideoOffers1Script", "VideoOffers1", "Video_Offers_1", "_VideoOffers1Timer", "_VideoOffers1Date",
     "Wait till timer ends.", 5, true, AdAsker::VideoOffer1, &AdRequestFlags::isVideoOffers1ButtonClicked,
     AdPayee::VideoOffer1},
    {"VideoOffers2Script", "VideoOffers2", "Video_Offers_2", "_VideoOffers2Timer", "_VideoOffers2Date",
     "Wait till timer ends.", 5, true, AdAsker::VideoOffer2, &AdRequestFlags::isVideoOffers2ButtonClicked,
     AdPayee::VideoOffer2},
}};

namespace {
constexpr int32_t kDaySeconds = 24 * 3600;
}

void CooldownRewardScript::OnCreated() {
  Runtime& rt = GetRuntime();
  diceController = rt.Find<GameHub>();
  serverTimeManager = rt.Find<ServerTimeManager>();
  adsScript = rt.Find<AdWrapper>();
  // Two naming styles are in use. For the hourly row, stem gives "HourlyCheckInButton" and
  // "HourlyCheckInTimeText", while objects gives "Hourly_Check_In_Time_Text"; the first time text
  // receives the words, the second is what gets shown or hidden.
  const std::string stem = member_.stem, objects = member_.objectStem;
  button_ = &Ref(stem + "Button");
  timeText_ = &Ref(stem + "TimeText");
  timeTextObject_ = &Ref(objects + "_Time_Text");
  bigText_ = &Ref(objects + "_Big_Text");
  smallText_ = &Ref(objects + "_Small_Text");
  hours = Setting<int32_t>("hours", 0);
  minutes = Setting<int32_t>("minutes", 0);
  seconds = Setting<int32_t>("seconds", 0);
  // An empty result means a value outside its range, and the screen then fails to build instead of
  // running with a wrong cooldown.
  auto duration = servertime::DurationSeconds(hours, minutes, seconds);
  if (!duration)
    throw LayoutError("object '" + GetObject().Name() + "': " + member_.className +
                      " needs hours 0..23 and minutes and seconds 0..59");
  _endTime = *duration;
  // For video rewards the click only asks for the ad; this callback does the paying and starts the
  // cooldown, in the same three steps that ButtonClicked takes for the check-ins.
  if (member_.paidByVideo && diceController)
    diceController->SetAdPayee(member_.payee, Guard([this] {
      IncrementCoinVirtualCurrency();
      Svc().store->SetString(member_.timerKey, kStandby);
      StartCheckTime();
    }));
}

void CooldownRewardScript::OnStart() {
  // Zero means that no focus loss or teardown has been counted on this install yet.
  // AvailabilityCheck uses it to recognise a first run.
  isFreshGameStartCount = Svc().store->GetInt(kIsFreshGameStartCountKey, 0);
  // The row holds a pointer to a member of the flags, so each reward lowers its own flag and
  // leaves those of the others alone.
  if (diceController) diceController->AdFlags().*member_.ownFlag = false;
  timeTextObject_->SetActive(false);
  // The button stays locked and its labels hidden until the first check, five seconds later or
  // sooner if the app gains focus.
  disableButton();
  bigText_->SetActive(false);
  smallText_->SetActive(false);
  StartRoutine("AvailabilityCheckOnStart", AvailabilityCheckOnStart());
}

Task CooldownRewardScript::AvailabilityCheckOnStart() {
  co_await Wait(5.0);
  AvailabilityCheck();
}

// Opens the reward without asking the server only when there is neither a stored timer nor any
// claim on record. The claims are counted for all the timed rewards together, so a claim of
// another reward also leads to the time check, which can still find this one ready.
void CooldownRewardScript::AvailabilityCheck() {
  const bool timerHeld = !Svc().store->GetString(member_.timerKey).empty();
  const int32_t claims = diceController ? diceController->Balances().isNewUserCount : 0;
  if (timerHeld || claims != 0) {
    disableButton();
    // First run since install with claims on record: the local timer was lost, so a fresh
    // cooldown starts instead of a second claim.
    if (isFreshGameStartCount == 0) Svc().store->SetString(member_.timerKey, kStandby);
    StartCheckTime();
  } else {
    Svc().log->Info("==> Enableing button");
    enableButton();
    bigText_->SetActive(true);
    smallText_->SetActive(true);
  }
}

void CooldownRewardScript::OnAppFocus(bool focused) {
  if (focused)
    AvailabilityCheck();
  else
    CountFocusOrEnd();
}

void CooldownRewardScript::OnDestroyed() { CountFocusOrEnd(); }

// All the rewards write the same key from their own copies, so the number is not an exact count of
// runs. Only zero or not zero matters to AvailabilityCheck, and the first focus loss or teardown
// settles that.
void CooldownRewardScript::CountFocusOrEnd() {
  ++isFreshGameStartCount;
  Svc().store->SetInt(kIsFreshGameStartCountKey, isFreshGameStartCount);
}

// ---- the claim ----

void CooldownRewardScript::ButtonClicked() {
  if (diceController) AskFor(diceController->AdFlags(), member_.asker);
  // The claim is counted at the click for both kinds of reward, ahead of any video.
  IncrementIsNewUserCountVirtualCurrency();
  if (member_.paidByVideo) {
    // The rewarded-completed dispatch pays through the payee set at creation. The flag is set
    // above, before the video can complete.
    if (adsScript) adsScript->ShowRewarded();
    return;
  }
  IncrementCoinVirtualCurrency();
  // The mark must be stored before the check starts, because the check takes the cooldown's start
  // from this key.
  Svc().store->SetString(member_.timerKey, kStandby);
  StartCheckTime();
}

void CooldownRewardScript::TimeTextButtonClicked() { Svc().device->ShowToast(member_.countdownToast); }

void CooldownRewardScript::IncrementIsNewUserCountVirtualCurrency() {
  Svc().backend->AddCurrency({std::string(currency::TimedRewardClaims), 1}, [](const ModifyCurrencyResult&) {},
                             Guard([this](const BackendError& e) { Svc().log->Warning(e.Name()); }));
}

// The cooldown does not wait for this grant: callers start it right after the call. The total
// shown is the balance the backend returned, not a sum made here.
void CooldownRewardScript::IncrementCoinVirtualCurrency() {
  const int32_t coins = member_.coins;
  Svc().backend->AddCurrency(
      {std::string(currency::Coins), coins}, Guard([this, coins](const ModifyCurrencyResult& r) {
        if (diceController) {
          diceController->ShowCoins(r.balance);
          diceController->PlayCoinWinSound();
        }
        Svc().device->ShowToast("Successfully credited " + std::to_string(coins) + " Coins.");
      }),
      Guard([this](const BackendError& e) { Svc().log->Warning(e.Name()); }));
}

// ---- the time check and the decision ----

void CooldownRewardScript::StartCheckTime() { StartRoutine("CheckTime", CheckTime()); }

Task CooldownRewardScript::CheckTime() {
  isCheckTimeActivated = true;
  disableButton();
  Svc().log->Info("==> Checking for new time");
  if (serverTimeManager) serverTimeManager->GetTimeFromServer();
  // No time limit: while every request fails the button stays locked.
  for (;;) {
    // Looks for the answer every half second, so one that comes after 0.7 seconds is used at the
    // second look.
    co_await Wait(0.5);
    if (getServerTime) {
      updateTime();
      Svc().log->Info("==> Time check complete!");
      isCheckTimeActivated = false;
      // Lowered after use, so the next check waits for an answer of its own and does not reuse
      // this one.
      getServerTime = false;
      co_return;
    }
  }
}

void CooldownRewardScript::updateTime() {
  const int32_t today = serverTimeManager->getCurrentServerDateNow();
  // No start on record means claims on record elsewhere, never this reward on this install:
  // nothing to wait for.
  switch (ReadStoredTimerStart(*Svc().store, *Svc().log, member_.timerKey, member_.dateKey, kStandby,
                               serverTimeManager->currentServerTime, today)) {
    case StoredTimerStart::Counting: configTimerSettings(); break;
    case StoredTimerStart::Ready: ShowReady(); break;
    // Nothing is opened on a date error: the button stays locked, as CheckTime left it.
    case StoredTimerStart::DateError: break;
  }
}

void CooldownRewardScript::configTimerSettings() {
  const auto start = servertime::ParseTimeOfDay(Svc().store->GetString(member_.timerKey));
  const auto now = servertime::ParseTimeOfDay(serverTimeManager->currentServerTime);
  if (!start || !now) {
    // A start that cannot be read cannot be waited for.
    timerComplete = true;
    ShowReady();
    return;
  }
  _startTime = *start;
  // With a cooldown of 3600 seconds, a start at 10:00 and now 10:20, 1200 have passed and 2400
  // remain. Started at 23:30 and read at 23:40, 3000 would remain, but midnight is 1200 away and
  // wins. If now reads 09:50 against a start of 10:00, elapsed is -600 and the 4200 that follows
  // is cut to 3600.
  const int32_t elapsed = *now - _startTime;
  // The cooldown ends at UTC midnight at the latest, and never lasts longer than its duration
  // (a backend clock that went back within the day would otherwise stretch it).
  _remainingTime = std::min({_endTime - elapsed, kDaySeconds - *now, _endTime});
  if (elapsed >= _endTime) {
    timerComplete = true;
    ShowReady();
  } else {
    timerComplete = false;
    disableButton();
    // Raised last as the signal to OnUpdate, which takes over _remainingTime and begins the
    // countdown.
    timerIsReady = true;
    timeTextObject_->SetActive(true);
    bigText_->SetActive(false);
    smallText_->SetActive(false);
  }
}

void CooldownRewardScript::ShowReady() {
  // A decision that opens the button also ends a countdown still running from before.
  countIsReady = false;
  // Both flags must fall: with either one still up, OnUpdate could go on counting and lock the
  // button again.
  timerIsReady = false;
  enableButton();
  timeTextObject_->SetActive(false);
  bigText_->SetActive(true);
  smallText_->SetActive(true);
}

// The local count only estimates the end. The server's time is asked again, and if it says that
// time is left, configTimerSettings starts another countdown.
void CooldownRewardScript::validateTime() {
  Svc().log->Info("==> Validating time to make sure no speed hack!");
  StartCheckTime();
}

// ---- the countdown ----

void CooldownRewardScript::OnUpdate() {
  // Loads the counter once per decision, in milliseconds. startCountdown lowers timerIsReady in
  // the same frame; if it stayed up, the counter would be refilled on each frame and never run
  // down.
  if (timerIsReady && !timerComplete && !Svc().store->GetString(member_.timerKey).empty()) {
    tcounter = _remainingTime * 1000.0;
    countIsReady = true;
  }
  if (countIsReady) startCountdown();
}

void CooldownRewardScript::startCountdown() {
  timerIsReady = false;
  disableButton();
  // Wall time of the frame: game time runs faster than the clock (the screen's time scale),
  // and the text shows the real time left.
  Runtime& rt = GetRuntime();
  // A frame of 0.048 game seconds at a time scale of 3 takes 16 ms off. At a scale of 0 nothing is
  // taken off, which also avoids dividing by zero.
  const double frameMs = rt.TimeScale() > 0 ? rt.DeltaTime() / rt.TimeScale() * 1000.0 : 0.0;
  tcounter -= frameMs;
  Timeformat = GetRemainingTime(tcounter);
  timeText_->SetText(Timeformat);
  if (tcounter <= 0) {
    // Stopped before the new check, so the end is handled once and not again on the following
    // frames.
    countIsReady = false;
    validateTime();
    enableButton();
  }
}

std::string CooldownRewardScript::GetRemainingTime(double milliseconds) { return servertime::Countdown(milliseconds); }

void CooldownRewardScript::enableButton() { button_->SetInteractable(true); }
void CooldownRewardScript::disableButton() { button_->SetInteractable(false); }

void CooldownRewardScript::PublishHandlers(Handlers& h) {
  const std::string stem = member_.stem;
  // The stem keeps the names of the four rewards apart: the hourly one publishes
  // "HourlyCheckInButtonClicked". A changed stem changes these names along with the objects looked
  // up in OnCreated.
  h.Add(stem + "ButtonClicked", [this] { ButtonClicked(); });
  h.Add(stem + "TimeTextButtonClicked", [this] { TimeTextButtonClicked(); });
}

}  // namespace hilo

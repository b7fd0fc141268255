/*
 * Runs a page whose button locks for a cooldown measured on backend time. A click stores a standby
 * marker and starts CheckTime, which requests the time, waits for a new reply and hands it to
 * updateTime. That reads the stored start and either opens the button, leaves it locked or lets
 * configTimerSettings compare the elapsed time with _endTime. The reply callback and the routine
 * share the date and time texts and the counter replies_.
 */
#include "rewards/earn_more_coins_script.h"

#include "hub/game_hub.h"
#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "rewards/stored_timer_start.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/backend.h"
#include "rewards/server_time.h"

namespace hilo {

namespace {
constexpr const char* kTimerKey = "/timer";
constexpr const char* kDateKey = "/date";
constexpr const char* kStandbyMarker = "/Standby";
}  // namespace

void EarnMoreCoinsScript::OnCreated() {
  diceVisibilityScript = GetRuntime().Find<GameHub>();
  Earn_More_Coins_Page = &Ref("Earn_More_Coins_Page");
  VideoOfferTimerButton = &Ref("VideoOfferTimerButton");
  TimeText = &Ref("TimeText");
  hours1 = Setting<int32_t>("hours1", 0);
  // Because of the fixed 5 seconds, the duration is never zero: 0 hours and 10 minutes give 605,
  // and 0 and 0 still give 5.
  minutes1 = Setting<int32_t>("minutes1", 0);
  // The seconds part of the duration is always 5.
  auto duration = servertime::DurationSeconds(hours1, minutes1, 5);
  if (!duration)
    throw LayoutError("object '" + GetObject().Name() + "': EarnMoreCoinsScript needs hours1 0..23 and minutes1 0..59");
  _endTime = *duration;
}

void EarnMoreCoinsScript::OnStart() {
  VarnixAppPackageId = Svc().store->GetString("VarnixAppPackageIdKey");
  Earn_More_Coins_Page->SetActive(false);
  // With no start on record there is nothing to measure, so the button opens without a request.
  // Any other value, the marker included, needs the backend time first.
  if (Svc().store->GetString(kTimerKey).empty()) {
    Svc().log->Info("==> Enableing button");
    EnableVideoOfferTimerButton();
  } else {
    DisableVideoOfferTimerButton();
    StartCheckTime();
  }
}

void EarnMoreCoinsScript::OpenEarnMoreCoinsPageButton() {
  Earn_More_Coins_Page->SetActive(true);
  // The page opens and closes without a hub too; only the die is then left as it is.
  if (diceVisibilityScript) diceVisibilityScript->DiceInvisible();
}

void EarnMoreCoinsScript::CloseEarnMoreCoinsPageButton() {
  Earn_More_Coins_Page->SetActive(false);
  if (diceVisibilityScript) diceVisibilityScript->DiceVisible();
}

void EarnMoreCoinsScript::RateUsNowButton() {
  // An operator value left empty would open a store page of nothing: the app's own page then.
  Svc().device->OpenStorePage(VarnixAppPackageId.empty() ? Svc().device->AppPackageId() : VarnixAppPackageId);
}

void EarnMoreCoinsScript::VideoOfferTimerButtonClicked() {
  // The start time is not known yet, so a marker holds its place until updateTime replaces it with
  // the server time. If the screen ends before a reply, OnStart finds the marker and checks again.
  Svc().store->SetString(kTimerKey, kStandbyMarker);
  StartCheckTime();
}

void EarnMoreCoinsScript::GetTimeFromServer() {
  // Guard drops a reply that arrives after this component is gone. A failure is only logged and
  // leaves replies_ unchanged, so CheckTime goes on waiting.
  Svc().backend->GetServerTime(Guard([this](const ServerTimeResult& r) { GetTimeSuccess(servertime::Render(r.utc)); }),
                               Guard([this](const BackendError& e) { Svc().log->Warning(e.Name()); }));
}

void EarnMoreCoinsScript::GetTimeSuccess(const std::string& rendered) {
  servertime::Texts t = servertime::Split(rendered);
  currentServerDate = std::move(t.date);
  currentServerTime = std::move(t.time);
  TimeText->SetText("Date " + currentServerDate + "Time " + currentServerTime);
  serverTime1 = rendered;
  // Counted after both texts are set, because CheckTime takes a higher count as proof that they
  // are fresh.
  ++replies_;
}

// Gives 0 until the first reply, since an empty text is not a date.
int32_t EarnMoreCoinsScript::getCurrentServerDateNow() const { return servertime::DateNumber(currentServerDate); }

void EarnMoreCoinsScript::StartCheckTime() { StartRoutine("CheckTime", CheckTime()); }

Task EarnMoreCoinsScript::CheckTime() {
  // Taken before the request, so that even a reply delivered during the call counts as new.
  const uint64_t repliesBefore = replies_;
  GetTimeFromServer();
  DisableVideoOfferTimerButton();
  TimeText->SetText("Checking the time");
  Svc().log->Info("==> Checking for new time");
  co_await Wait(2.0);
  co_await NextFrame();
  // Decide on a reply to this check, never on no time at all or an older reply: a "/Standby"
  // stored as an empty start would read as never started and open the button.
  while (replies_ == repliesBefore) co_await NextFrame();
  serverTime1.clear();
  updateTime();
  Svc().log->Info("==> Time check complete!");
}

void EarnMoreCoinsScript::updateTime() {
  const int32_t today = getCurrentServerDateNow();
  switch (ReadStoredTimerStart(*Svc().store, *Svc().log, kTimerKey, kDateKey, kStandbyMarker, currentServerTime, today)) {
    case StoredTimerStart::Counting: configTimerSettings(); break;
    case StoredTimerStart::Ready: EnableVideoOfferTimerButton(); break;
    // The button stays as CheckTime left it, locked.
    case StoredTimerStart::DateError: break;
  }
}

void EarnMoreCoinsScript::configTimerSettings() {
  const auto start = servertime::ParseTimeOfDay(Svc().store->GetString(kTimerKey));
  const auto now = servertime::ParseTimeOfDay(currentServerTime);
  // A start that cannot be read as a time of day opens the button instead of keeping it locked.
  if (!start || !now) {
    EnableVideoOfferTimerButton();
    return;
  }
  _startTime = *start;
  // With a duration of 605, a start at 10:00:00 (36000) and now 10:04:00 (36240), 240 seconds have
  // elapsed, 365 remain and the button stays locked; it opens from 10:10:05. Both times belong to
  // the same date here, as updateTime treats an earlier day as ready.
  const int32_t elapsed = *now - _startTime;
  _remainingTime = _endTime - elapsed;
  if (elapsed >= _endTime)
    EnableVideoOfferTimerButton();
  else
    DisableVideoOfferTimerButton();
}

void EarnMoreCoinsScript::EnableVideoOfferTimerButton() { VideoOfferTimerButton->SetInteractable(true); }
void EarnMoreCoinsScript::DisableVideoOfferTimerButton() { VideoOfferTimerButton->SetInteractable(false); }

void EarnMoreCoinsScript::PublishHandlers(Handlers& h) {
  h.Add("OpenEarnMoreCoinsPageButton", [this] { OpenEarnMoreCoinsPageButton(); });
  h.Add("CloseEarnMoreCoinsPageButton", [this] { CloseEarnMoreCoinsPageButton(); });
  h.Add("RateUsNowButton", [this] { RateUsNowButton(); });
  h.Add("VideoOfferTimerButtonClicked", [this] { VideoOfferTimerButtonClicked(); });
}

}  // namespace hilo

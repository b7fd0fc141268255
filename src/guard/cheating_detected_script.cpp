#include "guard/cheating_detected_script.h"

#include "guard/cheat_guard_script.h"
#include "platform/device.h"
#include "platform/services.h"
#include "platform/tamper.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/backend.h"

namespace hilo {

namespace {
// While shut out, the backend's clock is asked this often (game seconds), so that a window at an
// honest rate, or a clock set right by the backend's, can show the cause gone.
constexpr double kRecheckSeconds = 5.0;
}  // namespace

void CheatingDetectedScript::OnCreated() {
  reason_ = &Ref("Cheating_Detected_Reason_Text");
  advice_ = &Ref("Cheating_Detected_Advice_Text");
  status_ = &Ref("Cheating_Detected_Status_Text");
  playAgain_ = &Ref("Play_Again_Button");
}

void CheatingDetectedScript::OnStart() {
  const TamperVerdict* v = Svc().tamper;
  if (!v) return;
  reason_->SetText(v->What().empty() ? "The game's clocks were tampered with." : v->What());
  if (v->Kind() == TamperKind::ClockRate) {
    advice_->SetText("Close the speed tool and let the game run at its own pace for a minute, then play again.");
  } else {
    advice_->SetText("Set the phone's date and time right (automatic date and time), then play again.");
  }
  StartRoutine("AskTheBackendsTime", AskTheBackendsTime());
  OnUpdate();
}

void CheatingDetectedScript::OnUpdate() {
  const TamperVerdict* v = Svc().tamper;
  const bool gone = v && (!v->ShutOut() || v->CauseGone());
  playAgain_->SetInteractable(gone);
  status_->SetText(gone ? "All is well again: you can play on." : "Still seen: the game stays closed.");
}

Task CheatingDetectedScript::AskTheBackendsTime() {
  for (;;) {
    // The answer reaches the guard on its way (guard/time_watching_backend.h); nothing else to do.
    Svc().backend->GetServerTime([](const ServerTimeResult&) {}, [](const BackendError&) {});
    co_await Wait(kRecheckSeconds);
  }
}

void CheatingDetectedScript::PublishHandlers(Handlers& h) {
  h.Add("PlayAgainButton", [this] { PlayAgainButton(); });
  h.Add("QuitGameButton", [this] { QuitGameButton(); });
}

void CheatingDetectedScript::PlayAgainButton() {
  CheatGuardScript* guard = GetRuntime().Find<CheatGuardScript>();
  if (!guard || !guard->LetBackIn()) return;
  GetRuntime().OpenScreen("StartScene");
}

void CheatingDetectedScript::QuitGameButton() { Svc().device->Quit(); }

}  // namespace hilo

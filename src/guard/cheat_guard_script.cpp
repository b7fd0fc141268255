#include "guard/cheat_guard_script.h"

#include <utility>

#include "platform/device.h"
#include "platform/log.h"
#include "platform/services.h"
#include "platform/tamper.h"
#include "runtime/runtime.h"

namespace hilo {

namespace {
TamperVerdict& Verdict(const Services& s) { return *s.tamper; }
}  // namespace

void CheatGuardScript::OnStart() {
  CheckRooted();
  // At launch, before the start screen has run a frame: the rooted phone sees nothing else.
  if (openNow_ && !GetRuntime().InFrame()) {
    openNow_ = false;
    GetRuntime().OpenScreen(ScreenFor());
  }
}

void CheatGuardScript::OnUpdate() {
  watch_.Frame(Svc().clock->Monotonic());
  TamperVerdict& v = Verdict(Svc());
  if (!v.ShutOut()) return;
  const Clock& clock = *Svc().clock;
  if (v.Kind() == TamperKind::ClockJump) v.SetCauseGone(watch_.JumpUndone(clock.NowUtc(), clock.Monotonic()));
  if (v.Kind() == TamperKind::ClockRate) v.SetCauseGone(watch_.RateBack());
  // Whatever opened another screen meanwhile, a player shut out stays on the guard's.
  if (openNow_ || GetRuntime().CurrentScreenName() != ScreenFor()) {
    openNow_ = false;
    GetRuntime().OpenScreen(ScreenFor());
  }
}

void CheatGuardScript::OnAppPause(bool paused) { paused ? Leave() : Back(); }

void CheatGuardScript::OnAppFocus(bool focused) {
  if (!focused) return Leave();
  Back();
  CheckRooted();
}

void CheatGuardScript::Leave() {
  if (away_) return;
  away_ = true;
  watch_.Left(Svc().clock->NowUtc(), Svc().clock->Monotonic());
  Verdict(Svc()).AbsenceStarted();
}

void CheatGuardScript::Back() {
  // Judged at each notice of the return (the resume, then the focus), against the moment the app
  // left; the hooks of the guard run before those of the screen's features.
  if (!away_) return;
  if (auto found = watch_.Returned(Svc().clock->NowUtc(), Svc().clock->Monotonic())) {
    if (watch_.BackendKnown() || Verdict(Svc()).ShutOut())
      Detect(found->kind, found->what);
    else
      JudgeWithTheBackendsTime(*found);
  }
  if (GetRuntime().Focused() && !GetRuntime().Paused()) away_ = false;
}

void CheatGuardScript::JudgeWithTheBackendsTime(ClockWatch::Finding jump) {
  // No backend time heard yet, so the jump may be the player setting a wrong clock right: the
  // backend's clock decides (an honest player never jumps, so asks nothing).
  Verdict(Svc()).RefuseAbsence(true);
  const bool asking = pendingJump_.has_value();
  pendingJump_ = std::move(jump);
  if (asking) return;
  Svc().backend->GetServerTime([](const ServerTimeResult&) {}, Guard([this](const BackendError&) {
    // Unreachable: the jump stands as it was seen.
    if (auto pending = std::exchange(pendingJump_, std::nullopt)) Detect(pending->kind, pending->what);
  }));
}

void CheatGuardScript::ServerTimeAnswered(WallTime server) {
  auto found = watch_.ServerTime(server, Svc().clock->Monotonic());
  if (auto pending = std::exchange(pendingJump_, std::nullopt)) {
    if (watch_.LastJumpTowardBackend())
      Verdict(Svc()).RefuseAbsence(false);
    else
      Detect(pending->kind, pending->what);
  }
  if (found && Setting<bool>("rateWatch", true)) Detect(found->kind, found->what);
}

void CheatGuardScript::CheckRooted() {
  if (Svc().device && Svc().device->IsRooted())
    Detect(TamperKind::Rooted, "This phone is rooted: the game and its data can be changed on it.");
}

void CheatGuardScript::Detect(TamperKind kind, const std::string& what) {
  TamperVerdict& v = Verdict(Svc());
  // A rooted phone stays shut out as it is; the same finding again is not news.
  if (v.ShutOut() && (v.Kind() == TamperKind::Rooted || v.Kind() == kind)) {
    if (v.Kind() == kind) v.SetCauseGone(false);
    return;
  }
  v.Detected(kind, what);
  Svc().log->Warning(std::string("Cheat guard: ") + TamperKindName(kind) + ": " + what);
  openNow_ = true;
  Report(kind, what);
}

void CheatGuardScript::Report(TamperKind kind, const std::string& what) {
  ReportTamperRequest r{TamperKindName(kind), what};
  Backend& backend = *Svc().backend;
  if (!backend.SessionHeader().first.empty()) return SendReport(r);
  // Nobody signed in yet (a rooted phone at launch): the device's own account is the one to tell.
  LoginWithDeviceIdRequest login;
  login.titleId = Setting<std::string>("titleId", "");
  login.androidDeviceId = Svc().device->AndroidId();
  login.createAccount = true;
  backend.SetTitleId(login.titleId);
  backend.LoginWithDeviceId(
      login, Guard([this, r](const LoginResult&) { SendReport(r); }),
      Guard([this](const BackendError& e) { Svc().log->Warning("Cheat guard: no report, sign-in failed: " + std::string(e.Name())); }));
}

void CheatGuardScript::SendReport(const ReportTamperRequest& r) {
  Svc().backend->ReportTamper(
      r, [](const ReportTamperResult&) {},
      Guard([this](const BackendError& e) { Svc().log->Warning("Cheat guard: report failed: " + std::string(e.Name())); }));
}

bool CheatGuardScript::LetBackIn() {
  TamperVerdict& v = Verdict(Svc());
  if (!v.ShutOut() || v.Kind() == TamperKind::Rooted || !v.CauseGone()) return false;
  watch_.Accept(Svc().clock->NowUtc(), Svc().clock->Monotonic());
  v.LetBackIn();
  return true;
}

const char* CheatGuardScript::ScreenFor() const {
  return Verdict(Svc()).Kind() == TamperKind::Rooted ? kRootedDeviceScene : kCheatingDetectedScene;
}

}  // namespace hilo

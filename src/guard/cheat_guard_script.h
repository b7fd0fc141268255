#pragma once
// The cheat and tamper guard: one component for the whole run, on every screen. It shuts a
// rooted phone out ("RootedDeviceScene", at start and whenever focus returns) and a player who
// tampered with the clocks ("CheatingDetectedScene": the clock set while the game was away, or
// the clocks sped up against the backend's), tells the backend what it saw, and keeps the
// verdict (platform/tamper.h) that the rules paying for time away consult. An honest player is
// let back in once the cause is gone; a rooted phone never is.
#include <optional>
#include <string>

#include "guard/clock_watch.h"
#include "runtime/component.h"
#include "wallet/backend.h"

namespace hilo {

inline constexpr const char* kRootedDeviceScene = "RootedDeviceScene";
inline constexpr const char* kCheatingDetectedScene = "CheatingDetectedScene";

class CheatGuardScript final : public Component {
 public:
  void OnStart() override;
  void OnUpdate() override;
  void OnAppPause(bool paused) override;
  void OnAppFocus(bool focused) override;

  // A backend time answer the game received.
  void ServerTimeAnswered(WallTime server);
  // The player asks to play again from the guard's screen: true when let back in.
  bool LetBackIn();

 private:
  void Leave();
  void Back();
  void CheckRooted();
  void Detect(TamperKind kind, const std::string& what);
  void Report(TamperKind kind, const std::string& what);
  void SendReport(const ReportTamperRequest& r);
  const char* ScreenFor() const;

  void JudgeWithTheBackendsTime(ClockWatch::Finding jump);

  ClockWatch watch_;
  std::optional<ClockWatch::Finding> pendingJump_;  // waiting for the backend's time
  bool away_ = false;
  bool openNow_ = false;  // the guard's screen is to open at the next frame
};

}  // namespace hilo

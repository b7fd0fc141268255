#pragma once
// The game screen with its timed rewards, the backend double's clock set to chosen UTC instants.
// The double's clock moves with the frames; the phone's clock can be moved apart from it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dice/ads_fixture.h"
#include "platform/local_store.h"
#include "rewards/cooldown_reward_script.h"

namespace hilo::test {

// A UTC instant from its calendar date and time of day.
inline WallTime Utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace std::chrono;
  return WallTime(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s));
}

class TimedTest : public AdsTest {
 protected:
  TimedTest() {
    // Every cooldown lasts a minute here, so that a countdown can run out within a test.
    h.Rt().SetSettingOverride("hours", 0);
    h.Rt().SetSettingOverride("minutes", 1);
    h.Rt().SetSettingOverride("seconds", 0);
  }

  // The backend's clock reads `t` now and moves on with the frames.
  void ServerAt(WallTime t) {
    ManualClock& phone = *h.Host().Manual();
    phone.AdvanceTo(std::chrono::ceil<std::chrono::seconds>(phone.NowUtc()));
    h.Backend().SetServerTimeOffset(std::chrono::duration_cast<std::chrono::seconds>(t - phone.World().NowUtc()));
  }
  // Opens the game screen and lets the reward scripts' start-up check (5 s) and its time check
  // run.
  void OpenRewards() {
    BootIntoGame();
    Settle(3.0);
  }
  // Game time for time checks (0.5 s polls) to see their reply.
  void Settle(double gameSeconds = 1.5) { h.AdvanceGame(gameSeconds); }
  // The app loses and regains focus: every script runs its availability check again.
  void FocusAgain() {
    h.Rt().SetFocused(false);
    h.Rt().SetFocused(true);
    Settle();
  }

  CooldownRewardScript& Script(const std::string& className) {
    auto* s = h.Rt().Find<CooldownRewardScript>(className);
    EXPECT_NE(s, nullptr) << className;
    return *s;
  }
  bool Open(const std::string& button) { return h.Obj(button).Interactable(); }
};

}  // namespace hilo::test

// The clocks a tester can move, on the embedded hilo-server: moving the phone's clock pays no
// timed reward, moving the backend's clock past a cooldown pays it once. A separate hilo-server
// keeps its own clock.
#include <gtest/gtest.h>

#include "app/core/automation.h"
#include "support/harness.h"

namespace hilo::test {
namespace {

using json = nlohmann::json;

// Reads the object's state through the automation interface, the same way a tester would. A
// refused command marks the test failed but does not stop it, and a missing "interactable" field
// counts as false.
bool Interactable(Automation& a, const std::string& name) {
  json o = a.Execute({{"cmd", "object"}, {"name", name}});
  EXPECT_TRUE(o["ok"].get<bool>()) << o.dump();
  return o.value("interactable", false);
}

// Takes focus away and gives it back, then runs two seconds of game time, so that the game can
// react to a clock moved since the last look. An ASSERT in here leaves only this helper; the
// calling test goes on, though already failed.
void FocusAgain(Automation& a) {
  ASSERT_TRUE(a.Execute({{"cmd", "focus"}, {"focused", false}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "focus"}, {"focused", true}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "advance"}, {"game", 2.0}})["ok"].get<bool>());
}

TEST(TimedClocks, OnTheEmbeddedServerThePhoneClockPaysNothingAndTheServerClockPaysOnce) {
  GameOptions o = DoubleOptions(5);
  o.backend = GameOptions::BackendKind::Embedded;
  o.scriptedHttp = false;  // the probe and documents from the server too, so every answer is waited for
  Harness h(o);
  Automation a(h.Host());
  h.Host().Launch();
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "HomeScene"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "call"}, {"handler", "GoToGameSceneButton"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "until"}, {"screen", "GameScene"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "advance"}, {"game", 6.0}})["ok"].get<bool>());

  ASSERT_TRUE(Interactable(a, "HourlyCheckInButton"));
  ASSERT_TRUE(a.Execute({{"cmd", "press"}, {"object", "HourlyCheckInButton"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "advance"}, {"game", 2.0}})["ok"].get<bool>());
  const std::string coins = a.Execute({{"cmd", "object"}, {"name", "coinCountText"}})["text"];
  EXPECT_FALSE(Interactable(a, "HourlyCheckInButton"));

  json moved = a.Execute({{"cmd", "clock"}, {"advance", 86400}});
  ASSERT_TRUE(moved["ok"].get<bool>());
  EXPECT_EQ(moved["server"], 0);
  FocusAgain(a);
  EXPECT_FALSE(Interactable(a, "HourlyCheckInButton"));

  // The shipped cooldown is an hour.
  moved = a.Execute({{"cmd", "clock"}, {"server", 3500}});
  ASSERT_TRUE(moved["ok"].get<bool>());
  EXPECT_EQ(moved["server"], 3500);
  FocusAgain(a);
  EXPECT_FALSE(Interactable(a, "HourlyCheckInButton"));
  ASSERT_TRUE(a.Execute({{"cmd", "clock"}, {"server", 101}})["ok"].get<bool>());
  FocusAgain(a);
  ASSERT_TRUE(Interactable(a, "HourlyCheckInButton"));
  EXPECT_EQ(a.Execute({{"cmd", "object"}, {"name", "coinCountText"}})["text"], coins);
  ASSERT_TRUE(a.Execute({{"cmd", "press"}, {"object", "HourlyCheckInButton"}})["ok"].get<bool>());
  ASSERT_TRUE(a.Execute({{"cmd", "advance"}, {"game", 2.0}})["ok"].get<bool>());
  EXPECT_EQ(a.Execute({{"cmd", "object"}, {"name", "coinCountText"}})["text"], std::to_string(std::stoi(coins) + 10));
  EXPECT_FALSE(a.Execute({{"cmd", "press"}, {"object", "HourlyCheckInButton"}})["ok"].get<bool>());

  // With the trip (the panel's backend-clock buttons), the move shows without leaving by hand.
  moved = a.Execute({{"cmd", "clock"}, {"server", 3700}, {"trip", true}});
  ASSERT_TRUE(moved["ok"].get<bool>());
  EXPECT_EQ(moved["trip"], true);
  ASSERT_TRUE(a.Execute({{"cmd", "advance"}, {"game", 2.0}})["ok"].get<bool>());
  EXPECT_TRUE(Interactable(a, "HourlyCheckInButton"));
  // In the background there is no trip to make: the return shows it.
  ASSERT_TRUE(a.Execute({{"cmd", "pause"}})["ok"].get<bool>());
  EXPECT_EQ(a.Execute({{"cmd", "clock"}, {"server", 10}, {"trip", true}})["trip"], false);
}

// The host is never launched here, so nothing has to listen at the URL. The command must be
// refused with a reason, not quietly ignored.
TEST(TimedClocks, ASeparateServerKeepsItsOwnClock) {
  GameOptions o = DoubleOptions(5);
  o.backend = GameOptions::BackendKind::Url;
  o.backendUrl = "http://127.0.0.1:9";
  Harness h(o);
  Automation a(h.Host());
  json r = a.Execute({{"cmd", "clock"}, {"server", 3600}});
  EXPECT_FALSE(r["ok"].get<bool>());
  EXPECT_NE(r.value("error", "").find("keeps its own clock"), std::string::npos) << r.dump();
}

}  // namespace
}  // namespace hilo::test

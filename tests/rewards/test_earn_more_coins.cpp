// The earn-more-coins page: its store link, and its timer button locked for a cooldown on the
// backend's clock, with the clock's state in the page's text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "rewards/timed_fixture.h"
#include "rewards/server_time.h"

namespace hilo::test {
namespace {

using namespace std::chrono_literals;

// Drives the page's timer button from press to decision and reads the result off the page's text,
// the button and the local store. A press puts a marker under "/timer" and locks the button. After
// the fixed wait, a backend reply replaces the marker with the start time and puts its date under
// "/date". Set the clock with ServerAt before opening the page, and run UntilDecided before
// reading the outcome.
class EarnMoreCoinsTest : public TimedTest {
 protected:
  void OpenPage() {
    OpenRewards();
    h.Press("Open_Earn_More_Coins_Page_Button");
  }
  // The check's fixed wait and a frame, and the decision.
  void UntilDecided() {
    h.AdvanceGame(2.1);
    h.Frames(2);
  }
  bool TimerOpen() { return Open("VideoOfferTimerButton"); }
  // Gives -1 when the stored text is no time of day, so a check such as StoredStart() >= 8 * 3600
  // fails instead of passing by accident.
  int32_t StoredStart() { return servertime::ParseTimeOfDay(h.Store().GetString("/timer")).value_or(-1); }
};

TEST_F(EarnMoreCoinsTest, APressShowsTheCheckThenTheBackendClockAndLocksTheButton) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenPage();
  EXPECT_TRUE(h.Shown("Earn_More_Coins_Page"));
  EXPECT_FALSE(Die()->RendererEnabled());
  EXPECT_TRUE(TimerOpen());
  h.Backend().SetLatency(std::chrono::milliseconds(300));
  h.Press("VideoOfferTimerButton");
  EXPECT_EQ(h.Text("TimeText"), "Checking the time");
  EXPECT_FALSE(TimerOpen());
  UntilDecided();
  const std::string shown = h.Text("TimeText");
  // The 27 characters stop before the last digit of the seconds, because the backend's clock moves
  // with the frames: 08:00:00 to 08:00:09 all match.
  EXPECT_EQ(shown.substr(0, 27), "Date 12/23/2026Time 08:00:0") << shown;
  EXPECT_EQ(h.Store().GetInt("/date"), 12232026);
  EXPECT_EQ(StoredStart() / 60, 8 * 60);
  EXPECT_FALSE(TimerOpen());
  EXPECT_TRUE(h.Logged("==> Time check complete!"));
  h.Press("Close_Earn_More_Coins_Page_Button");
  EXPECT_FALSE(h.Shown("Earn_More_Coins_Page"));
  EXPECT_TRUE(Die()->RendererEnabled());
}

TEST_F(EarnMoreCoinsTest, TheButtonOpensOnAVisitOnceTheDurationAndItsFiveSecondsHavePassed) {
  h.Rt().SetSettingOverride("hours1", 0);
  h.Rt().SetSettingOverride("minutes1", 0);  // the duration is then 5 s
  ServerAt(Utc(2026, 12, 23, 8));
  OpenPage();
  h.Press("VideoOfferTimerButton");
  UntilDecided();
  // Taken once before the loop, so both visits measure from the same press.
  const WallTime start = Utc(2026, 12, 23) + std::chrono::seconds(StoredStart());
  for (auto [after, open] : {std::pair{4s, false}, std::pair{5s, true}}) {
    SCOPED_TRACE(after.count());
    h.Rt().OpenScreen("GameScene");
    h.Frames(1);
    // Set after the screen has opened, so the frames spent opening it are not added to the 4 or 5
    // seconds.
    ServerAt(start + after);
    UntilDecided();
    EXPECT_EQ(TimerOpen(), open);
  }
}

TEST_F(EarnMoreCoinsTest, AStartOnAnEarlierUtcDayOpensTheButtonWhateverTheTime) {
  // Only 70 seconds separate this start from the clock below, and the new date number, 1012027, is
  // smaller than 12312026.
  h.Store().SetString("/timer", "23:59:00");
  h.Store().SetInt("/date", 12312026);
  ServerAt(Utc(2027, 1, 1, 0, 0, 10));
  OpenRewards();
  UntilDecided();
  EXPECT_TRUE(h.Logged("Day has passed"));
  EXPECT_TRUE(TimerOpen());
}

TEST_F(EarnMoreCoinsTest, WithNoReplyYetTheDecisionWaitsForOne) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenPage();
  h.Backend().Hold("GetServerTime");
  h.Press("VideoOfferTimerButton");
  UntilDecided();
  // With UntilDecided this makes 5.1 game seconds, well past the fixed wait, so only the held
  // reply can still be delaying the decision.
  h.AdvanceGame(3.0);
  // Deciding now would store no time at all as the start and read it as never started.
  EXPECT_EQ(h.Store().GetString("/timer"), "/Standby");
  EXPECT_FALSE(TimerOpen());
  EXPECT_EQ(h.Text("TimeText"), "Checking the time");
  h.Backend().Release("GetServerTime");
  h.Frames(3);
  EXPECT_GE(StoredStart(), 8 * 3600);
  EXPECT_FALSE(TimerOpen());
}

TEST_F(EarnMoreCoinsTest, AFailedReplyIsLoggedAndTheButtonStaysLocked) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenPage();
  h.Backend().FailNext("GetServerTime", BackendErrorCode::Timeout);
  h.Press("VideoOfferTimerButton");
  UntilDecided();
  EXPECT_TRUE(h.Logged("Timeout"));
  // The marker from the press is still there, since no reply brought a start to replace it.
  EXPECT_EQ(h.Store().GetString("/timer"), "/Standby");
  EXPECT_FALSE(TimerOpen());
}

TEST_F(EarnMoreCoinsTest, RateUsOpensTheStorePageThatTheHomeScreenPublishedElseTheAppsOwn) {
  const std::string own = h.Device().AppPackageId();
  for (auto [published, opened] : {std::pair<std::string, std::string>{"com.hilodice.published", "com.hilodice.published"},
                                   std::pair<std::string, std::string>{"", own}}) {
    SCOPED_TRACE(published);
    h.Store().SetString("VarnixAppPackageIdKey", published);
    ServerAt(Utc(2026, 12, 23, 8));
    OpenPage();
    h.Press("Rate_Us_Now_Button");
    // Must stop the test here, as back() on an empty container is undefined.
    ASSERT_FALSE(h.Device().Events().empty());
    EXPECT_EQ(h.Device().Events().back().kind, DeviceEvent::Kind::OpenStorePage);
    EXPECT_EQ(h.Device().Events().back().text, opened);
  }
}

}  // namespace
}  // namespace hilo::test

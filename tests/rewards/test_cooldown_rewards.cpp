// The four cooldown rewards: one script, four members. A claim pays once and locks the button
// until the backend's clock passes the cooldown or a new UTC day; the phone's clock counts for
// nothing. The table runs every behaviour over every member.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "rewards/timed_fixture.h"
#include "rewards/server_time.h"

namespace hilo::test {
namespace {

using namespace std::chrono_literals;

struct Member {
  const char* className;
  const char* button;
  const char* countdownButton;  // holds the countdown text
  const char* countdownText;
  const char* readyText;
  const char* timerKey;
  const char* dateKey;
  int32_t coins;
  const char* countdownToast;
  bool video;
};

const Member kMembers[] = {
    {"HourlyCheckInScript", "HourlyCheckInButton", "Hourly_Check_In_Time_Text", "HourlyCheckInTimeText",
     "Hourly_Check_In_Big_Text", "_HourlyCheckInTimer", "_HourlyCheckInDate", 10, "You've checked in this hour.", false},
    {"DailyCheckInScript", "DailyCheckInButton", "Daily_Check_In_Time_Text", "DailyCheckInTimeText",
     "Daily_Check_In_Big_Text", "_DailyCheckInTimer", "_DailyCheckInDate", 30, "You've checked in today.", false},
    {"VideoOffers1Script", "VideoOffers1Button", "Video_Offers_1_Time_Text", "VideoOffers1TimeText",
     "Video_Offers_1_Big_Text", "_VideoOffers1Timer", "_VideoOffers1Date", 5, "Wait till timer ends.", true},
    {"VideoOffers2Script", "VideoOffers2Button", "Video_Offers_2_Time_Text", "VideoOffers2TimeText",
     "Video_Offers_2_Big_Text", "_VideoOffers2Timer", "_VideoOffers2Date", 5, "Wait till timer ends.", true},
};

void PrintTo(const Member& m, std::ostream* os) { *os << m.className; }

class CooldownMemberTest : public TimedTest, public ::testing::WithParamInterface<Member> {
 protected:
  const Member& M() const { return GetParam(); }

  // Presses the claim button; a video offer's ad is watched to its end.
  void Claim() {
    h.Press(M().button);
    if (M().video) WatchToEnd();
    Settle();
  }
  int32_t Coins() { return Balance("CO"); }
  int ToastCount(const std::string& text) {
    int n = 0;
    for (auto& t : h.Toasts()) n += t == text;
    return n;
  }
  std::string Credited() const { return "Successfully credited " + std::to_string(M().coins) + " Coins."; }
  // The start stored by the claim, as seconds of the UTC day.
  int32_t StoredStart() { return servertime::ParseTimeOfDay(h.Store().GetString(M().timerKey)).value_or(-1); }
};

TEST_P(CooldownMemberTest, ANewPlayerFindsTheButtonOpenAfterFiveSeconds) {
  ServerAt(Utc(2026, 12, 23, 8));
  BootIntoGame();  // 2.8 s in: not yet
  EXPECT_FALSE(Open(M().button));
  EXPECT_FALSE(h.Shown(M().readyText));
  Settle(2.5);
  EXPECT_TRUE(Open(M().button));
  EXPECT_TRUE(h.Shown(M().readyText));
  EXPECT_FALSE(h.Shown(M().countdownButton));
  EXPECT_TRUE(h.Logged("==> Enableing button"));
}

TEST_P(CooldownMemberTest, AClaimPaysOnceAndLocksUntilTheBackendClockPassesTheCooldown) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  Claim();
  EXPECT_EQ(Coins(), M().coins);
  EXPECT_EQ(Balance("NU"), 1);
  EXPECT_EQ(ToastCount(Credited()), 1);
  EXPECT_EQ(h.Store().GetInt(M().dateKey), 12232026);
  const int32_t start = StoredStart();
  EXPECT_GE(start, 8 * 3600);
  EXPECT_LT(start, 8 * 3600 + 20);
  EXPECT_FALSE(Open(M().button));
  EXPECT_TRUE(h.Shown(M().countdownButton));
  EXPECT_FALSE(h.Shown(M().readyText));
  EXPECT_EQ(h.Text(M().countdownText).substr(0, 6), "00:00:");
  h.Press(M().countdownButton);
  EXPECT_EQ(h.Toasts().back(), M().countdownToast);

  // The phone's clock a day ahead: the backend's clock has not moved, nothing opens.
  h.Host().MoveClock(24h);
  FocusAgain();
  EXPECT_FALSE(Open(M().button));
  EXPECT_TRUE(h.Logged("Same Day - configuring now"));

  // One second before the cooldown ends on the backend's clock: still locked.
  const WallTime claimed = Utc(2026, 12, 23) + std::chrono::seconds(start);
  ServerAt(claimed + 59s);
  FocusAgain();
  EXPECT_FALSE(Open(M().button));
  EXPECT_TRUE(h.Shown(M().countdownButton));

  // Exactly at the cooldown: over.
  ServerAt(claimed + 60s);
  FocusAgain();
  EXPECT_TRUE(Open(M().button));
  EXPECT_TRUE(h.Shown(M().readyText));
  EXPECT_FALSE(h.Shown(M().countdownButton));
  EXPECT_EQ(Coins(), M().coins);  // opening pays nothing

  Claim();
  EXPECT_EQ(Coins(), 2 * M().coins);
  EXPECT_EQ(Balance("NU"), 2);
  EXPECT_FALSE(Open(M().button));
}

TEST_P(CooldownMemberTest, TheCountdownRunsOutOnTheWallClockOpensTheButtonAndAsksTheBackendAgain) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  Claim();
  // The countdown shows real seconds, though game time runs faster than the clock.
  h.Advance(30.0);
  const std::string half = h.Text(M().countdownText);
  EXPECT_TRUE(half >= "00:00:27" && half <= "00:00:30") << half;
  EXPECT_FALSE(Open(M().button));
  const int validated = h.LogCount("==> Validating time to make sure no speed hack!");
  ASSERT_TRUE(h.RunUntil([&] { return Open(M().button); }, 40.0));
  EXPECT_EQ(h.Text(M().countdownText), "00:00:00");
  EXPECT_EQ(h.LogCount("==> Validating time to make sure no speed hack!"), validated + 1);
  // The check that follows finds the cooldown over on the backend's clock and keeps it open.
  Settle();
  EXPECT_TRUE(Open(M().button));
  EXPECT_TRUE(h.Shown(M().readyText));
}

TEST_P(CooldownMemberTest, TheCooldownEndsAtUtcMidnight) {
  ServerAt(Utc(2026, 12, 23, 23, 59, 30));
  OpenRewards();
  Claim();
  // The countdown stops at midnight rather than running on for the whole duration.
  const int32_t start = StoredStart();
  ASSERT_GT(start, 23 * 3600 + 59 * 60 + 30);
  const std::string left = h.Text(M().countdownText);
  EXPECT_LE(servertime::ParseTimeOfDay(left).value_or(99), 24 * 3600 - start) << left;
  ServerAt(Utc(2026, 12, 24, 0, 0, 1));
  FocusAgain();
  EXPECT_TRUE(h.Logged("Day has passed"));
  EXPECT_TRUE(Open(M().button));
  EXPECT_FALSE(h.Shown(M().countdownButton));
}

TEST_P(CooldownMemberTest, NewYearIsALaterDayThoughItsDateNumberIsSmaller) {
  ServerAt(Utc(2026, 12, 31, 23, 59, 40));
  OpenRewards();
  Claim();
  EXPECT_EQ(h.Store().GetInt(M().dateKey), 12312026);
  ServerAt(Utc(2027, 1, 1, 0, 0, 5));
  FocusAgain();
  EXPECT_FALSE(h.Logged("error with date"));
  EXPECT_TRUE(Open(M().button));
}

TEST_P(CooldownMemberTest, ABackendClockThatWentBackADayKeepsTheButtonLocked) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  Claim();
  ServerAt(Utc(2026, 12, 22, 9));
  FocusAgain();
  EXPECT_TRUE(h.Logged("error with date"));
  EXPECT_FALSE(Open(M().button));
}

TEST_P(CooldownMemberTest, WhileTheServerTimeFailsTheCheckWaitsAndTheButtonStaysLocked) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  h.Backend().FailAlways("GetServerTime", BackendErrorCode::ServiceUnavailable);
  Claim();
  Settle(5.0);
  EXPECT_EQ(h.Store().GetString(M().timerKey), kStandby);
  EXPECT_FALSE(Open(M().button));
  EXPECT_FALSE(h.Logged("==> Time check complete!"));
  EXPECT_TRUE(h.Logged("ServiceUnavailable"));
  // A later request that succeeds ends every check still waiting.
  h.Backend().ClearFailures("GetServerTime");
  FocusAgain();
  EXPECT_TRUE(h.Logged("==> Time check complete!"));
  EXPECT_EQ(StoredStart() / 3600, 8);
  EXPECT_FALSE(Open(M().button));
  EXPECT_TRUE(h.Shown(M().countdownButton));
}

TEST_P(CooldownMemberTest, AFailedGrantLosesTheCoinsWhileTheCooldownStarts) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  // Both adds of the claim fail: the claim count and the coins.
  h.Backend().FailNext("AddCurrency", BackendErrorCode::ConnectionError, 2);
  Claim();
  EXPECT_EQ(Coins(), 0);
  EXPECT_EQ(Balance("NU"), 0);
  EXPECT_EQ(ToastCount(Credited()), 0);
  EXPECT_TRUE(h.Logged("ConnectionError"));
  EXPECT_GE(StoredStart(), 8 * 3600);
  EXPECT_FALSE(Open(M().button));
}

TEST_P(CooldownMemberTest, AReinstallWithClaimsOnRecordStartsAFreshCooldownInsteadOfAClaim) {
  h.Backend().SetBalance("NU", 3);  // claims on record; this install's store is empty
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  EXPECT_FALSE(Open(M().button));
  EXPECT_TRUE(h.Shown(M().countdownButton));
  EXPECT_EQ(h.Store().GetInt(M().dateKey), 12232026);
  EXPECT_GE(StoredStart(), 8 * 3600);
  EXPECT_EQ(Coins(), 0);
}

INSTANTIATE_TEST_SUITE_P(FourMembers, CooldownMemberTest, ::testing::ValuesIn(kMembers),
                         [](const ::testing::TestParamInfo<Member>& i) { return std::string(i.param.className); });

// ---- what only some members do ----

TEST_F(TimedTest, ALaterRunWithClaimsElsewhereButNoTimerOfItsOwnFindsTheRewardOpen) {
  // A new player claimed the hourly check-in; the daily one was never claimed on this install.
  h.Store().SetInt(kIsFreshGameStartCountKey, 4);
  h.Store().SetString("_HourlyCheckInTimer", "07:59:40");
  h.Store().SetInt("_HourlyCheckInDate", 12232026);
  h.Backend().SetBalance("NU", 1);
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  EXPECT_FALSE(Open("HourlyCheckInButton"));
  EXPECT_TRUE(Open("DailyCheckInButton"));
  EXPECT_TRUE(h.Shown("Daily_Check_In_Big_Text"));
  EXPECT_EQ(h.Store().GetString("_DailyCheckInTimer"), "");
}

TEST_F(TimedTest, TheFirstRunEndsAtTheFirstFocusLossSoALaterCheckKeepsTheCooldownsStart) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  h.Press("HourlyCheckInButton");
  Settle();
  const std::string start = h.Store().GetString("_HourlyCheckInTimer");
  ASSERT_NE(servertime::ParseTimeOfDay(start), std::nullopt) << start;
  // With claims now on record, a check that still took this for the first run would store
  // "Standby" and start the cooldown again without paying.
  ServerAt(Utc(2026, 12, 23) + std::chrono::seconds(*servertime::ParseTimeOfDay(start)) + 60s);
  FocusAgain();
  EXPECT_EQ(h.Store().GetInt(kIsFreshGameStartCountKey), 1);
  EXPECT_EQ(h.Store().GetString("_HourlyCheckInTimer"), start);
  EXPECT_TRUE(Open("HourlyCheckInButton"));
  // The game screen's end counts too.
  h.Rt().OpenScreen("GameScene");
  h.Frames(2);
  EXPECT_EQ(h.Store().GetInt(kIsFreshGameStartCountKey), 2);
}

TEST_F(TimedTest, AVideoOfferWithoutAVideoCountsTheClaimAndPaysNothing) {
  Ads().SetFill(Kind::Rewarded, false);
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  h.Press("VideoOffers1Button");
  Settle();
  EXPECT_EQ(Balance("NU"), 1);
  EXPECT_EQ(Balance("CO"), 0);
  EXPECT_EQ(h.Store().GetString("_VideoOffers1Timer"), "");
  EXPECT_TRUE(Open("VideoOffers1Button"));
  EXPECT_TRUE(Flags().isVideoOffers1ButtonClicked);
}

TEST_F(TimedTest, AVideoOfferClosedEarlyPaysNothingAndStartsNoCooldown) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  h.Press("VideoOffers2Button");
  CloseEarly();
  Settle();
  EXPECT_EQ(Balance("NU"), 1);
  EXPECT_EQ(Balance("CO"), 0);
  EXPECT_EQ(h.Store().GetString("_VideoOffers2Timer"), "");
  EXPECT_FALSE(Flags().isVideoOffers2ButtonClicked);
}

TEST_F(TimedTest, ACheckInClaimClearsTheOtherFeaturesPendingAdRequests) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  Flags().isVideoOffers1ButtonClicked = Flags().isPlayAdsButtonClicked = true;
  Flags().isBonusRewardedVideoAdButtonClicked = Flags().isWatchAdForStartClickyGameButtonClicked = true;
  h.Press("DailyCheckInButton");
  EXPECT_FALSE(Flags().isVideoOffers1ButtonClicked || Flags().isPlayAdsButtonClicked ||
               Flags().isBonusRewardedVideoAdButtonClicked || Flags().isWatchAdForStartClickyGameButtonClicked);
}

TEST_F(TimedTest, OneReplyServesEveryScriptWaitingAndNoneThatIsNot) {
  ServerAt(Utc(2026, 12, 23, 8));
  OpenRewards();
  h.Press("HourlyCheckInButton");
  h.Press("DailyCheckInButton");
  // Two checks wait on one reply each; the video offers were not checking and stay open.
  Settle();
  EXPECT_EQ(h.Store().GetInt("_HourlyCheckInDate"), 12232026);
  EXPECT_EQ(h.Store().GetInt("_DailyCheckInDate"), 12232026);
  EXPECT_FALSE(Script("VideoOffers1Script").getServerTime);
  EXPECT_TRUE(Open("VideoOffers1Button"));
  EXPECT_EQ(h.LogCount("==> Time check complete!"), 2);
}

}  // namespace
}  // namespace hilo::test

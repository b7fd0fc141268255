// The no-connection screen's reconnect and exit, and the connection watch of the in-app screens.
#include "start_fixture.h"

namespace hilo::test {
namespace {

using NoConnectionTest = StartFlowTest;

TEST_F(NoConnectionTest, OpensWithTheGuardHiddenAndReconnectShowsIt) {
  LaunchToNoConnection();
  EXPECT_FALSE(H().Shown("Screen_Guard"));
  H().Http().Hold(true);
  H().Press("ReconncetButton");
  EXPECT_TRUE(H().Shown("Screen_Guard"));
  H().AdvanceGame(0.2);
  EXPECT_EQ(H().Http().Outstanding(), 1u);
  H().Http().Release();
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
}

struct ReconnectCase {
  const char* name;
  size_t first;
  size_t retry;  // 0: no retry
  bool home;
};
void PrintTo(const ReconnectCase& c, std::ostream* os) { *os << c.name; }


class ReconnectProbeTest : public StartFlowTest, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectProbeTest, SameThresholdAsStartUp) {
  const ReconnectCase& c = GetParam();
  LaunchToNoConnection();
  ASSERT_EQ(Opens("NoConnectionScene"), 1);
  QueueProbe(c.first);
  if (c.retry) QueueProbe(c.retry);
  if (!c.home) SetProbe(100);
  H().Press("ReconncetButton");
  if (c.home) {
    ASSERT_TRUE(H().ReachScreen("HomeScene"));
    EXPECT_EQ(Opens("NoConnectionScene"), 1);
    EXPECT_EQ(H().Store().GetString("SavePlayfabId"), H().Backend().PlayerForDevice(H().Device().AndroidId()));
  } else {
    ASSERT_TRUE(H().RunUntil([&] { return Opens("NoConnectionScene") == 2; }));
    H().Frames(1);
    EXPECT_EQ(H().Screen(), "NoConnectionScene");
    EXPECT_FALSE(H().Shown("Screen_Guard"));  // reloaded
    EXPECT_EQ(H().Backend().CallCount("LoginWithDeviceId"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, ReconnectProbeTest,
                         ::testing::Values(ReconnectCase{"exactly4000TwiceReloads", 4000, 4000, false},
                                           ReconnectCase{"4001GoesHome", 4001, 0, true},
                                           ReconnectCase{"failThenPassingRetryGoesHome", 4000, 4001, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NoConnectionTest, FailedReconnectSignInIsRetriedByTheNextPassingProbe) {
  LaunchToNoConnection();
  H().Backend().FailNext("LoginWithDeviceId", BackendErrorCode::ServiceUnavailable, 3);
  H().Http().ClearRequests();
  H().Press("ReconncetButton");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  EXPECT_EQ(H().LogCount("Login Failed"), 3);
  // Sign-ins come only from passing probes: a failure is not re-sent on its own.
  const size_t calls = H().Backend().CallCount("LoginWithDeviceId");
  EXPECT_GE(calls, 4u);
  EXPECT_LE(calls, H().Http().Requests().size());
}

// Wherever the connection was lost, reconnecting lands on the home screen.
TEST_F(NoConnectionTest, ReconnectFromAnotherScreenEndsOnHome) {
  for (const char* lostOn : {"PayoutScene", "HelpScene"}) {
    SCOPED_TRACE(lostOn);
    Make();
    LaunchToHome();
    H().Rt().OpenScreen(lostOn);
    H().Frames(2);
    ASSERT_EQ(H().Screen(), lostOn);
    H().Device().SetInternetReachable(false);
    ASSERT_TRUE(H().ReachScreen("NoConnectionScene", 5));
    H().Device().SetInternetReachable(true);
    H().Press("ReconncetButton");
    ASSERT_TRUE(H().ReachScreen("HomeScene"));
  }
}

TEST_F(NoConnectionTest, SignInAnsweredAfterTheReloadIsDropped) {
  LaunchToNoConnection();
  H().Backend().Hold("LoginWithDeviceId");
  QueueProbe(6144);
  SetProbe(10);
  H().Press("ReconncetButton");
  ASSERT_TRUE(H().RunUntil([&] { return Opens("NoConnectionScene") == 2; }));
  ASSERT_EQ(H().Backend().CallCount("LoginWithDeviceId"), 1u);
  H().Backend().Release("LoginWithDeviceId");
  H().Frames(3);
  EXPECT_EQ(H().Screen(), "NoConnectionScene");
  EXPECT_FALSE(H().Logged("Successfully login"));
}

// With the phone's network off no probe gets through: reconnecting reloads the no-connection
// screen instead of signing in and bouncing off the home screen.
TEST_F(NoConnectionTest, ReconnectWithTheNetworkOffStaysOnNoConnection) {
  LaunchToNoConnection();
  H().Device().SetInternetReachable(false);
  const size_t logins = H().Backend().CallCount("LoginWithDeviceId");
  H().Press("ReconncetButton");
  ASSERT_TRUE(H().RunUntil([&] { return Opens("NoConnectionScene") == 2; }));
  H().AdvanceGame(3);
  EXPECT_EQ(H().Screen(), "NoConnectionScene");
  EXPECT_EQ(Opens("HomeScene"), 0);
  EXPECT_EQ(H().Backend().CallCount("LoginWithDeviceId"), logins);
  EXPECT_EQ(H().LogCount("Again No connection"), 2);  // the start-up's and the reconnect's

  H().Device().SetInternetReachable(true);
  H().Press("ReconncetButton");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
}

TEST_F(NoConnectionTest, ExitQuitsTheApp) {
  LaunchToNoConnection();
  H().Press("ExitFromGame");
  EXPECT_TRUE(H().Device().QuitRequested());
  EXPECT_TRUE(H().Host().Quit());
}

using ConnectionWatchTest = StartFlowTest;

struct WatchCase {
  const char* name;
  size_t first;
  size_t retry;  // 0: no retry
  bool lost;
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }


class WatchProbeTest : public StartFlowTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchProbeTest, InAppThresholdIsFiveThousand) {
  const WatchCase& c = GetParam();
  LaunchToHome();
  H().Host().GetLog().Clear();
  QueueProbe(c.first);
  if (c.retry) QueueProbe(c.retry);
  H().AdvanceGame(12.1);  // the next round of the watch
  H().Frames(3);
  EXPECT_EQ(H().Screen(), c.lost ? "NoConnectionScene" : "HomeScene");
  EXPECT_EQ(H().Logged("Trying Again For Getting Connection"), c.retry != 0);
  EXPECT_EQ(H().Logged(" No connection"), c.lost);
  EXPECT_EQ(H().Logged("Connected"), !c.lost);
}

// 4001..5000 bytes pass at start-up but not in the watch.
INSTANTIATE_TEST_SUITE_P(Thresholds, WatchProbeTest,
                         ::testing::Values(WatchCase{"exactly5000TwiceIsLost", 5000, 5000, true},
                                           WatchCase{"startUpSizeIsNotEnough", 4500, 4001, true},
                                           WatchCase{"5001Passes", 5001, 0, false},
                                           WatchCase{"failThenPassingRetryStays", 5000, 5001, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionWatchTest, ProbesAtOnceThenTwelveSecondsAfterEachVerdict) {
  H().Http().Hold(true);
  H().Store().SetInt("PolicyPageCountKey", 1);
  H().Host().Launch();
  H().AdvanceGame(0.2);
  H().Http().Release();  // the start-up probe
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  H().Http().ClearRequests();
  // The home screen also asks the country lookup; only the probes count here.
  auto probes = [&] {
    size_t n = 0;
    for (auto& r : H().Http().Requests()) n += r.url == Probe();
    return n;
  };
  H().Http().Hold(true);
  H().Frames(1);
  EXPECT_EQ(probes(), 1u);  // the watch's first probe, at once
  H().AdvanceGame(20);                           // a probe that never finishes holds the loop
  EXPECT_EQ(probes(), 1u);
  H().Http().Release();
  H().Frames(1);
  H().AdvanceGame(11.9);
  EXPECT_EQ(probes(), 1u);
  H().AdvanceGame(0.2);
  EXPECT_EQ(probes(), 2u);
}

TEST_F(ConnectionWatchTest, UnreachableNetworkOpensNoConnectionAtOnceAndEveryThreeSeconds) {
  H().Store().SetInt("PolicyPageCountKey", 1);
  // The network goes while the start screen's sign-in is on its way: the home screen opens and
  // its watch sends the player on at its first look.
  H().Backend().Hold("LoginWithDeviceId");
  H().Host().Launch();
  ASSERT_TRUE(H().RunUntil([&] { return H().Backend().CallCount("LoginWithDeviceId") > 0; }));
  H().Device().SetInternetReachable(false);
  H().Backend().Release("LoginWithDeviceId");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  H().Frames(1);
  EXPECT_EQ(H().Screen(), "NoConnectionScene");

  H().Device().SetInternetReachable(true);
  H().Press("ReconncetButton");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  H().AdvanceGame(1);
  H().Device().SetInternetReachable(false);
  H().AdvanceGame(1.5);
  EXPECT_EQ(H().Screen(), "HomeScene");
  H().AdvanceGame(0.6);
  H().Frames(1);
  EXPECT_EQ(H().Screen(), "NoConnectionScene");
}

}  // namespace
}  // namespace hilo::test

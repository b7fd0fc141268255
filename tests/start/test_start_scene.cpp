// The start screen: the probe loop judged by byte count, device sign-in with endless retries,
// and outcomes that arrive after the screen was left.
#include "start_fixture.h"

namespace hilo::test {
namespace {

using StartSceneTest = StartFlowTest;

TEST_F(StartSceneTest, OpeningSetsDisplayAndProbesAfterATenthOfASecond) {
  H().Http().Hold(true);
  H().Host().Launch();
  H().Frames(1);
  EXPECT_EQ(H().Device().TargetFrameRate(), 60);
  EXPECT_EQ(H().Device().SleepTimeout(), -1);
  EXPECT_TRUE(H().Http().Requests().empty());
  H().AdvanceGame(0.05);
  EXPECT_TRUE(H().Http().Requests().empty());
  H().AdvanceGame(0.06);
  ASSERT_EQ(H().Http().Requests().size(), 1u);
  EXPECT_EQ(H().Http().Requests()[0].method, "GET");
  EXPECT_EQ(H().Http().Requests()[0].url, Probe());
}

struct ProbeCase {
  const char* name;
  size_t first;
  long firstStatus;
  size_t retry;  // 0: no retry expected
  const char* lands;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }


class StartProbeTest : public StartFlowTest, public ::testing::WithParamInterface<ProbeCase> {};

// Only the byte count decides: a 404 page that is big enough passes, a 200 that is short fails.
TEST_P(StartProbeTest, ByteCountDecides) {
  const ProbeCase& c = GetParam();
  QueueProbe(c.first, c.firstStatus);
  if (c.retry) QueueProbe(c.retry);
  // Later probes: the network stays as the verdict found it.
  if (std::string(c.lands) == "NoConnectionScene") SetProbe(100);
  H().Host().Launch();
  ASSERT_TRUE(H().ReachScreen(c.lands));
  EXPECT_TRUE(H().Logged(std::to_string(c.first)));
  EXPECT_EQ(H().Logged("Trying Again For Getting Connection"), c.retry != 0);
  if (std::string(c.lands) == "HomeScene") {
    EXPECT_EQ(Opens("NoConnectionScene"), 0);
    EXPECT_TRUE(H().Logged("Connected"));
    EXPECT_TRUE(H().Logged("Successfully login"));
  } else {
    EXPECT_TRUE(H().Logged("Again No connection"));
    EXPECT_EQ(H().Backend().CallCount("LoginWithDeviceId"), 0u);
    H().Frames(1);
    EXPECT_FALSE(H().Shown("Screen_Guard"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, StartProbeTest,
    ::testing::Values(ProbeCase{"exactly4000Fails", 4000, 200, 4000, "NoConnectionScene"},
                      ProbeCase{"4001Passes", 4001, 200, 0, "HomeScene"},
                      ProbeCase{"failThenPassingRetry", 4000, 200, 4001, "HomeScene"},
                      ProbeCase{"unreachableThenPassingRetry", 0, 0, 6144, "HomeScene"},
                      ProbeCase{"bigErrorPagePasses", 6000, 404, 0, "HomeScene"},
                      ProbeCase{"shortOkPageFails", 3000, 200, 10, "NoConnectionScene"}),
    [](const auto& info) { return std::string(info.param.name); });

// The loop goes on probing while the sign-in is on its way, but sends no second one.
TEST_F(StartSceneTest, ProbesGoOnWhileTheOneSignInIsOnItsWay) {
  H().Backend().Hold("LoginWithDeviceId");
  H().Host().Launch();
  H().AdvanceGame(0.5);
  EXPECT_GE(H().Http().Requests().size(), 5u);
  EXPECT_EQ(H().Backend().CallCount("LoginWithDeviceId"), 1u);
  EXPECT_EQ(H().Screen(), "StartScene");
  H().Backend().Release("LoginWithDeviceId");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  EXPECT_EQ(H().Backend().PlayerCount(), 1u);
}

TEST_F(StartSceneTest, RefusedSignInIsSentAgainAtOnceWithoutLimitOrMessage) {
  H().Backend().FailAlways("LoginWithDeviceId", BackendErrorCode::ServiceUnavailable);
  H().Host().Launch();
  H().Advance(1);
  const size_t firstSecond = H().Backend().CallCount("LoginWithDeviceId");
  H().Advance(4);
  const size_t fiveSeconds = H().Backend().CallCount("LoginWithDeviceId");
  H().Advance(1);
  const size_t lastSecond = H().Backend().CallCount("LoginWithDeviceId") - fiveSeconds;
  EXPECT_EQ(H().Screen(), "StartScene");
  // Each failure is sent again at once; the double answers a frame later, so that is one
  // attempt a frame, and the attempts do not pile up as the probes go on passing.
  EXPECT_GE(firstSecond, 50u);
  EXPECT_LE(lastSecond, 61u) << firstSecond << " then " << lastSecond;
  EXPECT_GE(H().LogCount("Login Failed"), 300);
  EXPECT_TRUE(H().Toasts().empty());
  EXPECT_EQ(H().Store().GetString("SavePlayfabId", "none"), "none");

  H().Backend().ClearFailures("LoginWithDeviceId");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  EXPECT_FALSE(H().Store().GetString("SavePlayfabId").empty());
}

TEST_F(StartSceneTest, FirstSignInCreatesTheAccountAndLaterLaunchesReuseIt) {
  H().Host().Launch();
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  auto calls = H().Backend().CallsOf("LoginWithDeviceId");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].request["titleId"], "HILO7D");
  EXPECT_EQ(calls[0].request["androidDeviceId"], H().Device().AndroidId());
  EXPECT_EQ(calls[0].request["createAccount"], true);
  const std::string id = H().Store().GetString("SavePlayfabId");
  EXPECT_EQ(id, H().Backend().PlayerForDevice(H().Device().AndroidId()));

  H().Store().SetString("SavePlayfabId", "stale");
  H().Rt().OpenScreen("StartScene");
  ASSERT_TRUE(H().ReachScreen("HomeScene"));
  EXPECT_EQ(H().Store().GetString("SavePlayfabId"), id);
  EXPECT_EQ(H().Backend().PlayerCount(), 1u);
}

TEST_F(StartSceneTest, SignInAnsweredAfterTheScreenWasLeftIsDropped) {
  H().Backend().Hold("LoginWithDeviceId");
  QueueProbe(6144);
  SetProbe(10);  // then the network goes
  H().Host().Launch();
  ASSERT_TRUE(H().ReachScreen("NoConnectionScene"));
  EXPECT_EQ(H().Backend().CallCount("LoginWithDeviceId"), 1u);
  H().Backend().Release("LoginWithDeviceId");
  H().Frames(3);
  EXPECT_EQ(H().Screen(), "NoConnectionScene");
  EXPECT_FALSE(H().Logged("Successfully login"));
  EXPECT_FALSE(H().Store().HasKey("SavePlayfabId"));
}

}  // namespace
}  // namespace hilo::test

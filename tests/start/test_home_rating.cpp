// The home screen's rating prompts: the visit's rating point decides the prompt, the later
// buttons put it off by ten points, and the store visit pays when the player stayed away long
// enough on the wall clock.
#include <chrono>
#include <string>

#include "start/home_scene_script.h"
#include "start_fixture.h"

namespace hilo::test {
namespace {

// Fixture that opens the home screen with chosen balances and plays out a trip to the store. Visit
// must run first in a test, or id must be filled by hand, because Balance reads the account that
// id names.
class HomeRatingTest : public StartFlowTest {
 protected:
  // A player with these balances opens the home screen; the visit's point has come back.
  void Visit(int32_t ratingPoints, int32_t coins = 0) {
    // Builds a new game for every call, so nothing carries over between the cases of one test. The
    // account is made for this device before the launch, so the sign-in finds it and the balances
    // set here instead of creating an empty one.
    Make();
    id = H().Backend().CreateDeviceAccount(H().Device().AndroidId());
    H().Backend().SetBalanceOf(id, "RP", ratingPoints);
    H().Backend().SetBalanceOf(id, "CO", coins);
    LaunchToHome();
    H().Frames(2);
  }
  // Uses at(), so a currency code the account lacks throws instead of reading as 0.
  int32_t Balance(const std::string& code) { return H().Backend().Balances(id).at(code); }
  // `shift`: the player sets the phone's clock that far ahead meanwhile.
  void VisitStore(const std::string& rateButton, double awaySeconds, std::chrono::seconds shift = {}) {
    // Press needs the button shown and interactable, so the matching prompt must be open before
    // this is called.
    H().Press(rateButton);
    EXPECT_TRUE(H().Shown("Home_Scene_Loading_Page"));
    H().AdvanceGame(1.5);
    H().Rt().SetFocused(false);
    H().Rt().SetPaused(true);
    // Moves the clock directly while the game is paused, in whole microseconds: 9.5 seconds
    // becomes 9,500,000. The shift below is separate, so one second can pass while the phone shows
    // 31.
    H().Host().Manual()->Advance(std::chrono::microseconds(std::llround(awaySeconds * 1e6)));
    H().Host().ShiftClock(shift);
    H().Rt().SetPaused(false);
    H().Rt().SetFocused(true);
    H().AdvanceGame(1.8);
    H().Frames(3);
  }
  std::string id;
};

TEST_F(HomeRatingTest, TheVisitsRatingPointDecidesThePrompt) {
  // The layout's extra prompt value is 3; coins from 100 offer the incentivised form.
  struct Case {
    // Balance before the visit adds its point, so 69 tests the prompt at 70 and 2 tests the extra
    // value 3.
    int32_t before;
    int32_t coins;
    const char* shown;  // nullptr: no prompt
  } cases[] = {
      {69, 0, "Rate_This_App_Page"},   {79, 0, "Rate_This_App_Page"},
      {64, 0, nullptr},                {74, 0, nullptr},
      {2, 0, "Rate_This_App_Page"},    {34, 0, "Rate_This_App_Page"},
      {19, 100, "Incentivize_Rate_This_App_Page"}, {80, 500, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Visit(c.before, c.coins);
    EXPECT_EQ(Balance("RP"), c.before + 1);
    // Checks both pages, so the wrong prompt fails as well as a missing one. The null test comes
    // first because a std::string can't be built from nullptr.
    for (const char* page : {"Rate_This_App_Page", "Incentivize_Rate_This_App_Page"})
      EXPECT_EQ(H().Shown(page), c.shown && std::string(c.shown) == page) << page;
  }
}

TEST_F(HomeRatingTest, LaterTakesTenRatingPoints) {
  // The visit makes 70, and the later button leaves 60.
  Visit(69);
  ASSERT_TRUE(H().Shown("Rate_This_App_Page"));
  H().Press("LaterButton");
  H().Frames(2);
  EXPECT_FALSE(H().Shown("Rate_This_App_Page"));
  EXPECT_EQ(Balance("RP"), 60);

  // The other form takes the same ten: 19 becomes 20, then 10.
  Visit(19, 150);
  ASSERT_TRUE(H().Shown("Incentivize_Rate_This_App_Page"));
  H().Press("IncentivizeRatingLaterButton");
  H().Frames(2);
  EXPECT_FALSE(H().Shown("Incentivize_Rate_This_App_Page"));
  EXPECT_EQ(Balance("RP"), 10);
}

TEST_F(HomeRatingTest, ANormalRatingPaysAHundredPointsForTenSecondsAway) {
  Visit(69);
  VisitStore("RateButton", 9.5);
  EXPECT_TRUE(H().Shown("Rate_This_App_Page"));
  EXPECT_EQ(Balance("RP"), 70);
  // Ten seconds exactly is enough. The short trip left the prompt open, so the same button works
  // again, and 70 plus 100 gives 170.
  VisitStore("RateButton", 10.0);
  EXPECT_FALSE(H().Shown("Rate_This_App_Page"));
  EXPECT_FALSE(H().Shown("Home_Scene_Loading_Page"));
  EXPECT_EQ(Balance("RP"), 170);
}

TEST_F(HomeRatingTest, AStoreVisitWithThePhonesClockSetAheadIsNotPaid) {
  Visit(19, 120);
  ASSERT_TRUE(H().Shown("Incentivize_Rate_This_App_Page"));
  // The phone's clock moves 31 seconds, past the 20 this form needs, though only one really
  // passed.
  VisitStore("IncentivizeRatingRateButton", 1, std::chrono::seconds(30));
  EXPECT_EQ(H().Screen(), "CheatingDetectedScene");
  EXPECT_EQ(Balance("CO"), 120);
}

TEST_F(HomeRatingTest, AnIncentivisedRatingPaysCoinsForTwentySecondsAwayAndRefreshesTheBalances) {
  Visit(19, 120);
  ASSERT_TRUE(H().Shown("Incentivize_Rate_This_App_Page"));
  VisitStore("IncentivizeRatingRateButton", 15);
  EXPECT_TRUE(H().Shown("Failed_To_Get_Incentivize_Rating_Coins_Page"));
  EXPECT_EQ(Balance("CO"), 120);
  H().Press("CloseFailedToGetIncentivizedRatingCoinsImageButtonOK");
  EXPECT_FALSE(H().Shown("Failed_To_Get_Incentivize_Rating_Coins_Page"));

  // Counted just before the paid trip, so the check below proves that the payment causes exactly
  // one new read.
  const size_t reads = H().Backend().CallCount("GetCombinedInfo");
  VisitStore("IncentivizeRatingRateButton", 20);
  EXPECT_FALSE(H().Shown("Incentivize_Rate_This_App_Page"));
  EXPECT_EQ(Balance("CO"), 270);
  // 19 plus the visit's point plus the 100 rating points.
  EXPECT_EQ(Balance("RP"), 120);
  EXPECT_EQ(H().Toasts().back(), "Successfully credited 150 Coins.");
  EXPECT_EQ(H().Backend().CallCount("GetCombinedInfo"), reads + 1);
  EXPECT_EQ(H().Text("coinsTextValue"), "270");
  EXPECT_EQ(H().Host().Sounds().back(), "HomeAudio:coin_win");
}

TEST_F(HomeRatingTest, AFailedVisitGrantIsLoggedAndShowsNothing) {
  Make();
  id = H().Backend().CreateDeviceAccount(H().Device().AndroidId());
  H().Backend().SetBalanceOf(id, "RP", 69);
  // Set up by hand because Visit would launch before the failure could be queued. The visit's
  // point is the first add, so this failure hits it. With the point, 69 would have become 70 and
  // prompted.
  H().Backend().FailNext("AddCurrency", BackendErrorCode::ServiceUnavailable);
  LaunchToHome();
  H().Frames(2);
  EXPECT_TRUE(H().Logged("ServiceUnavailable"));
  EXPECT_FALSE(H().Shown("Rate_This_App_Page"));
  EXPECT_EQ(Balance("RP"), 69);
}

}  // namespace
}  // namespace hilo::test

// The game screen's rating prompts: after runs of won rounds and from the star button; the store
// visit pays when the player stayed away long enough (wall clock), and not otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dice/round_fixture.h"
#include "platform/local_store.h"

namespace hilo::test {
namespace {

using namespace std::chrono_literals;

class RatingTest : public RoundTest {
 protected:
  void OpenGame() { OpenReady(1); }
  // A won round whose coin grant has come back (the die lands on 6 and Hi wins from any face).
  void Win() {
    Round(Bet::Hi, 6);
    h.Frames(2);
  }
  void SetWinCount(int32_t n) {
    Dc().playerWinningCountForShowingRatingsPage = n;
    h.Store().SetInt(kPlayerWinningCountForShowingRatingsPageKey, n);
  }
  int32_t WinCount() { return h.Store().GetInt(kPlayerWinningCountForShowingRatingsPageKey); }
  bool DieShown() { return Die() && Die()->RendererEnabled(); }
  int StorePagesOpened() {
    int n = 0;
    for (auto& e : h.Device().Events()) n += e.kind == DeviceEvent::Kind::OpenStorePage && e.text == "com.hilodice.reward";
    return n;
  }
  // The store visit: the rate button's first wait, then the app away for `seconds` of wall
  // clock, then back and the judgement after the second wait.
  // `shift`: the player sets the phone's clock that far ahead meanwhile.
  void VisitStore(const std::string& rateButton, double awaySeconds, std::chrono::seconds shift = {}) {
    h.Press(rateButton);
    EXPECT_TRUE(h.Shown("Game_Scene_Loading_Page"));
    h.AdvanceGame(1.5);
    EXPECT_EQ(StorePagesOpened(), 1);
    h.Rt().SetFocused(false);
    h.Rt().SetPaused(true);
    h.Host().Manual()->Advance(std::chrono::microseconds(std::llround(awaySeconds * 1e6)));
    h.Host().ShiftClock(shift);
    h.Rt().SetPaused(false);
    h.Rt().SetFocused(true);
    h.AdvanceGame(1.8);
  }
};

TEST_F(RatingTest, TheAutomaticPromptComesOnTheTwentiethThirtiethFortiethAndFiftiethWinOnly) {
  h.Backend().SetBalance("RP", 99);
  OpenGame();
  struct Case {
    int32_t before;
    bool prompts;
  } cases[] = {{19, true}, {29, true}, {39, true}, {49, true}, {59, false}, {20, false}, {8, false}};
  for (const Case& c : cases) {
    SetWinCount(c.before);
    h.Obj("Rate_This_App_Page").SetActive(false);
    Win();
    EXPECT_EQ(WinCount(), c.before + 1);
    EXPECT_EQ(h.Shown("Rate_This_App_Page"), c.prompts) << "after " << c.before;
    EXPECT_FALSE(h.Shown("Incentivize_Rate_This_App_Page"));  // 99 coins and fewer: the normal form
  }
}

TEST_F(RatingTest, LaterPutsThePromptTenWinsOut) {
  h.Store().SetInt(kPlayerWinningCountForShowingRatingsPageKey, 19);
  OpenGame();
  Win();
  ASSERT_TRUE(h.Shown("Rate_This_App_Page"));
  EXPECT_FALSE(DieShown());
  h.Press("Rate_This_App_Page_Later_Button");
  EXPECT_FALSE(h.Shown("Rate_This_App_Page"));
  EXPECT_TRUE(DieShown());
  EXPECT_EQ(WinCount(), 10);
  for (int i = 0; i < 9; ++i) Win();
  EXPECT_FALSE(h.Shown("Rate_This_App_Page"));
  Win();
  EXPECT_TRUE(h.Shown("Rate_This_App_Page"));
}

TEST_F(RatingTest, AHundredRatingPointsEndTheCountTheAutomaticPromptAndTheIncentivisedOffer) {
  h.Backend().SetBalance("RP", 100);
  h.Backend().SetBalance("CO", 500);
  h.Store().SetInt(kPlayerWinningCountForShowingRatingsPageKey, 19);
  OpenGame();
  Win();
  EXPECT_EQ(WinCount(), 19);
  EXPECT_FALSE(h.Shown("Rate_This_App_Page"));
  h.Press("Open_Ratings_Page_Star_Button");
  EXPECT_TRUE(h.Shown("Rate_This_App_Page"));
  EXPECT_FALSE(h.Shown("Incentivize_Rate_This_App_Page"));
}

TEST_F(RatingTest, EnoughCoinsOfferTheIncentivisedForm) {
  // The automatic prompt reads the coin balance the win returned (threshold 100).
  h.Backend().SetBalance("CO", 99);
  h.Store().SetInt(kPlayerWinningCountForShowingRatingsPageKey, 19);
  OpenGame();
  Win();
  EXPECT_TRUE(h.Shown("Incentivize_Rate_This_App_Page"));
  EXPECT_FALSE(h.Shown("Rate_This_App_Page"));
  h.Press("Incentivize_Rate_This_App_Page_Later_Button");
  EXPECT_EQ(WinCount(), 10);
  EXPECT_TRUE(DieShown());
  // The star button also counts the balance read at the screen's start.
  h.Press("Open_Ratings_Page_Star_Button");
  EXPECT_TRUE(h.Shown("Incentivize_Rate_This_App_Page"));
}

TEST_F(RatingTest, ANormalRatingPaysAHundredPointsForTenSecondsAwayAndNothingForLess) {
  for (double away : {9.9, 10.0}) {
    SCOPED_TRACE(away);
    h.Backend().SetBalance("RP", 40);
    h.Device().ClearEvents();
    if (h.Screen() != "GameScene") OpenGame();
    h.Press("Open_Ratings_Page_Star_Button");
    VisitStore("Rate_This_App_Page_Rate_Button", away);
    const bool paid = away >= 10;
    EXPECT_EQ(h.Backend().Balance("RP"), paid ? 140 : 40);
    EXPECT_EQ(h.Shown("Rate_This_App_Page"), !paid);
    EXPECT_EQ(DieShown(), paid);
    EXPECT_EQ(Dc().balances.ratingsPageCount, paid ? 140 : 40);
    EXPECT_FALSE(Dc().CheckNormalRatingGoToPlayStoreButtonIsClicked);
    EXPECT_FALSE(h.Shown("Game_Scene_Loading_Page"));
  }
}

TEST_F(RatingTest, AnIncentivisedRatingPaysForTwentySecondsAwayAndShowsTheFailurePageForLess) {
  h.Backend().SetBalance("CO", 200);
  OpenGame();
  h.Press("Open_Ratings_Page_Star_Button");
  ASSERT_TRUE(h.Shown("Incentivize_Rate_This_App_Page"));
  VisitStore("Incentivize_Rate_This_App_Page_Rate_Button", 19.5);
  EXPECT_TRUE(h.Shown("Failed_To_Get_Incentivize_Rating_Coins_Page"));
  EXPECT_TRUE(h.Shown("Incentivize_Rate_This_App_Page"));
  EXPECT_EQ(h.Backend().Balance("CO"), 200);
  h.Press("Failed_To_Get_Incentivize_Rating_Coins_Page_Ok_Button");
  EXPECT_FALSE(h.Shown("Failed_To_Get_Incentivize_Rating_Coins_Page"));

  const size_t readsBefore = h.Backend().CallCount("GetInventory");
  h.Device().ClearEvents();
  VisitStore("Incentivize_Rate_This_App_Page_Rate_Button", 20.0);
  h.Frames(3);
  EXPECT_FALSE(h.Shown("Incentivize_Rate_This_App_Page"));
  EXPECT_EQ(h.Backend().Balance("CO"), 350);
  EXPECT_EQ(h.Backend().Balance("RP"), 100);
  EXPECT_EQ(h.Toasts().back(), "Successfully credited 150 Coins.");
  EXPECT_EQ(h.Text("coinCountText"), "350");
  // One read at the judgement, one after the coins.
  EXPECT_EQ(h.Backend().CallCount("GetInventory"), readsBefore + 2);
}

TEST_F(RatingTest, AStoreVisitWithThePhonesClockSetAheadIsNotPaid) {
  h.Backend().SetBalance("CO", 200);
  OpenGame();
  h.Press("Open_Ratings_Page_Star_Button");
  VisitStore("Incentivize_Rate_This_App_Page_Rate_Button", 1, 30s);
  h.Frames(3);
  EXPECT_EQ(h.Screen(), "CheatingDetectedScene");
  EXPECT_EQ(h.Backend().Balance("CO"), 200);
  EXPECT_EQ(h.Backend().Balance("RP"), 0);
}

TEST_F(RatingTest, AFocusNoticeWithoutLeavingTheAppPaysNothing) {
  OpenGame();
  h.Press("Open_Ratings_Page_Star_Button");
  h.Press("Rate_This_App_Page_Rate_Button");
  h.AdvanceGame(1.5);
  // The store page did not take the app away; a focus notice comes all the same.
  h.Rt().SetFocused(false);
  h.Host().MoveClock(60s);
  h.Rt().SetFocused(true);
  h.AdvanceGame(1.8);
  EXPECT_EQ(h.Backend().Balance("RP"), 0);
  EXPECT_TRUE(h.Shown("Rate_This_App_Page"));
}

TEST_F(RatingTest, AFailedRatingPointGrantLeavesThePromptActive) {
  h.Store().SetInt(kPlayerWinningCountForShowingRatingsPageKey, 19);
  OpenGame();
  h.Backend().FailNext("AddCurrency", BackendErrorCode::ServiceUnavailable);
  h.Press("Open_Ratings_Page_Star_Button");
  VisitStore("Rate_This_App_Page_Rate_Button", 12);
  EXPECT_TRUE(h.Logged("IncrementHundredRatingPointsVirtualCurrency failed: ServiceUnavailable (4)"));
  EXPECT_EQ(Dc().balances.ratingsPageCount, 0);
  Win();
  EXPECT_TRUE(h.Shown("Rate_This_App_Page"));
}

}  // namespace
}  // namespace hilo::test

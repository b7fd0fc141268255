// The tap game: admission by a clicky point, rationing by rewarded videos for rich players, the
// countdown, one coin per tap through the backend, and the ads after a turn.
#include <gtest/gtest.h>

#include "dice/ads_fixture.h"
#include "dice/clicky_game_script.h"
#include "platform/local_store.h"

namespace hilo::test {
namespace {

// Steps of a turn, used in the order OpenPage, Start, Tap, UntilResult, once BootIntoGame has
// opened the game screen. Balances and stored counters are set before booting, so the game starts
// with them.
class ClickyGameTest : public AdsTest {
 protected:
  void OpenPage() {
    h.Press("Open_Clicky_Page_Button");
    ASSERT_TRUE(h.Shown("Clicky_Game_Page"));
  }
  // Checks nothing itself, because a start can end in a running turn, the page for missing points
  // or the offer of a video; each test asserts the outcome it wants.
  void Start() {
    h.Press("Start_Playing_Clicky_Game_Button");
    h.Frames(2);
  }
  // A quarter of a second between presses is longer than the button's lock of a fifth, so each
  // press counts. Seven taps take 1.75 s and still fit in a turn of 2.4 s; many more would run
  // past its end.
  void Tap(int times) {
    for (int i = 0; i < times; ++i) {
      h.Press("Clicky_Button");
      h.AdvanceGame(0.25);
    }
  }
  // Waits for the result image, then runs two more frames before a test reads texts and balances.
  void UntilResult() {
    ASSERT_TRUE(h.RunUntil([&] { return h.Shown("Clicky_Game_Collectable_Coin_Image"); }, 10));
    h.Frames(2);
  }
  // Dereferences the lookup unchecked, so call it only while the game screen is open.
  ClickyGameScript& Clicky() { return *h.Rt().Find<ClickyGameScript>(); }
};

TEST_F(ClickyGameTest, ATurnPaysOneCoinPerTap) {
  h.Backend().SetBalance("CP", 2);
  h.Backend().SetBalance("CO", 40);
  BootIntoGame();
  OpenPage();
  EXPECT_FALSE(h.Obj("Clicky_Button").Interactable());
  Start();
  EXPECT_EQ(Balance("CP"), 1);
  EXPECT_EQ(h.Text("clickyPointsRemainingCountText"), "1");
  EXPECT_EQ(h.Text("timeCountText"), "3");
  EXPECT_TRUE(h.Shown("Time_Count_Timer"));
  EXPECT_FALSE(h.Obj("Close_Clicky_Game_Page_Button").Interactable());
  // The countdown waits for the first tap.
  h.AdvanceGame(5);
  EXPECT_EQ(h.Text("timeCountText"), "3");

  Tap(7);
  UntilResult();
  EXPECT_FALSE(h.Obj("Clicky_Button").Interactable());
  EXPECT_EQ(h.Text("clickyGameCollectableCoinText"), "7");
  // The backend already holds 40 + 7 = 47 before the claim; the claim only brings the coin text up
  // to date.
  EXPECT_EQ(Balance("CO"), 47);
  EXPECT_EQ(h.Text("Click_Count_Text"), "7");  // until the next turn's first tap
  h.Press("Clicky_Game_Coin_Claim_Button");
  EXPECT_EQ(h.Text("coinCountText"), "47");
  EXPECT_TRUE(h.Obj("Start_Playing_Clicky_Game_Button").Interactable());
  EXPECT_FALSE(Ads().Playing());  // few coins: no ad after the turn
}

TEST_F(ClickyGameTest, TapsAreOneInAFifthOfASecondAndTheTurnLastsTwoPointFourSeconds) {
  h.Backend().SetBalance("CP", 1);
  BootIntoGame();
  OpenPage();
  Start();
  // Pressing as fast as frames allow for three seconds.
  int taps = 0;
  for (int f = 0; f < 200; ++f) {
    // Clicking only while the button is open makes `taps` a count of accepted taps.
    if (h.Obj("Clicky_Button").Interactable()) {
      h.Rt().Click("Clicky_Button");
      ++taps;
    }
    h.Frames(1);
  }
  UntilResult();
  // No coins were set for this account, so its balance after the turn is what the turn paid.
  EXPECT_EQ(h.Text("clickyGameCollectableCoinText"), std::to_string(Balance("CO")));
  // 2.4 s at one tap per 0.2 s gives 12; one either way allows for the lock and the turn's end
  // falling between frames.
  EXPECT_GE(taps, 11);
  EXPECT_LE(taps, 13);
}

TEST_F(ClickyGameTest, NoClickyPointShowsItsPageAndSpendsNothing) {
  h.Backend().SetBalance("CP", 0);
  BootIntoGame();
  OpenPage();
  Start();
  EXPECT_TRUE(h.Shown("No_Clicky_Points_Page"));
  EXPECT_TRUE(h.Obj("Start_Playing_Clicky_Game_Button").Interactable());
  // The missing point is noticed before any spending is asked of the backend, so there is no call
  // at all, not merely a failed one.
  EXPECT_EQ(Count("SubtractCurrency", "CP"), 0);
  h.Press("Back_From_Clicky_Game_Ok_Button");
  EXPECT_FALSE(h.Shown("Clicky_Game_Page"));
}

TEST_F(ClickyGameTest, RichPlayersWatchAVideoThenPlayThatTurnAndOneToThreeMore) {
  h.Backend().SetBalance("CP", 10);
  h.Backend().SetBalance("CO", 500);
  BootIntoGame();
  OpenPage();
  Start();
  ASSERT_TRUE(h.Shown("Watch_Ad_For_Start_Clicky_Game_Page"));
  EXPECT_EQ(Count("SubtractCurrency", "CP"), 0);

  // A video closed early starts nothing.
  h.Press("Watch_Ad_For_Start_Clicky_Game_Button");
  ASSERT_TRUE(Playing(Kind::Rewarded));
  CloseEarly();
  EXPECT_TRUE(h.Shown("Watch_Ad_For_Start_Clicky_Game_Page"));
  EXPECT_TRUE(Flags().isWatchAdForStartClickyGameButtonClicked);  // a close does not clear it
  h.Advance(2.5);

  // Watched to the end: the turn starts by itself, and two more turns are allowed.
  h.Rng().Queue(2);
  h.Press("Watch_Ad_For_Start_Clicky_Game_Button");
  WatchToEnd();
  EXPECT_FALSE(h.Shown("Watch_Ad_For_Start_Clicky_Game_Page"));
  EXPECT_TRUE(h.Obj("Clicky_Button").Interactable());
  EXPECT_EQ(Count("SubtractCurrency", "CP"), 1);
  EXPECT_EQ(h.Store().GetInt(kSaveNumberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAdsKey), 2);
  EXPECT_EQ(h.Store().GetInt(kSaveUserPlayedClickyGameWithoutWtchingVideoAdsKey), 0);

  // Plays a started turn to its claim. The interstitial has to be finished first if one is
  // playing, or it would still be up when the next turn starts.
  auto playTurn = [&] {
    Tap(2);
    UntilResult();
    h.Advance(3);  // a rich player's turn ends with an interstitial
    if (Ads().Playing()) WatchToEnd();
    h.Press("Clicky_Game_Coin_Claim_Button");
  };
  playTurn();
  for (int turn = 0; turn < 2; ++turn) {
    Start();
    ASSERT_FALSE(h.Shown("Watch_Ad_For_Start_Clicky_Game_Page")) << "turn " << turn;
    playTurn();
  }
  Start();
  EXPECT_TRUE(h.Shown("Watch_Ad_For_Start_Clicky_Game_Page"));
  // The video's turn and the two allowed ones spent a point each; the fourth start stops at the
  // offer and spends none.
  EXPECT_EQ(Count("SubtractCurrency", "CP"), 3);
}

TEST_F(ClickyGameTest, BelowTheCoinThresholdTurnsAreNeverRationed) {
  h.Backend().SetBalance("CP", 3);
  h.Backend().SetBalance("CO", 10);
  // Fifty turns without a video is far over any allowance of one to three, so only the low coin
  // balance can keep the offer away.
  h.Store().SetInt(kSaveUserPlayedClickyGameWithoutWtchingVideoAdsKey, 50);
  BootIntoGame();
  OpenPage();
  Start();
  EXPECT_FALSE(h.Shown("Watch_Ad_For_Start_Clicky_Game_Page"));
  EXPECT_TRUE(h.Obj("Clicky_Button").Interactable());
}

TEST_F(ClickyGameTest, AfterATurnARichPlayerSeesTheAdsNoticeAndAnInterstitial) {
  h.Backend().SetBalance("CP", 1);
  h.Backend().SetBalance("CO", 150);
  // Turns in hand let this start go ahead without a video, which 150 coins would otherwise call
  // for.
  h.Store().SetInt(kSaveNumberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAdsKey, 3);
  BootIntoGame();
  OpenPage();
  Start();
  Tap(1);
  ASSERT_TRUE(h.RunUntil([&] { return h.Shown("Clicky_Showing_Ads_Page"); }, 5));
  // The notice comes up first and the ad follows, so the player is warned before the screen is
  // taken over.
  EXPECT_FALSE(Ads().Playing());
  ASSERT_TRUE(h.RunUntil([&] { return Ads().Playing().has_value(); }, 5));
  EXPECT_TRUE(Playing(Kind::Interstitial));
  WatchToEnd();
  h.AdvanceGame(0.2);
  EXPECT_FALSE(h.Shown("Clicky_Showing_Ads_Page"));
}

TEST_F(ClickyGameTest, AFailedCoinGrantLeavesTheCoinTextAtTheLastBalance) {
  h.Backend().SetBalance("CP", 1);
  h.Backend().SetBalance("CO", 30);
  BootIntoGame();
  OpenPage();
  Start();
  // Set after the start, so it hits the turn's grant. Only one call fails, yet three taps leave
  // the balance at 30: the turn is granted in a single call.
  h.Backend().FailNext("AddCurrency", BackendErrorCode::ServiceUnavailable);
  Tap(3);
  UntilResult();
  EXPECT_EQ(Balance("CO"), 30);
  h.Press("Clicky_Game_Coin_Claim_Button");
  EXPECT_EQ(h.Text("coinCountText"), "30");
  EXPECT_TRUE(h.Logged("IncrementCoinsVirtualCurrencyByPayingClickyGame failed: ServiceUnavailable (" +
                       std::to_string(static_cast<int>(BackendErrorCode::ServiceUnavailable)) + ")"));
}

// A claim pressed while the turn's grant is still on its way: the balance shows when it comes.
TEST_F(ClickyGameTest, AGrantThatAnswersAfterTheClaimStillShowsItsBalance) {
  h.Backend().SetBalance("CP", 2);
  h.Backend().SetBalance("CO", 30);
  BootIntoGame();
  OpenPage();
  Start();
  // Holding the answer lets the claim come first: the text stays at 30 until the release brings 30
  // + 4 = 34.
  h.Backend().Hold("AddCurrency");
  Tap(4);
  UntilResult();
  h.Press("Clicky_Game_Coin_Claim_Button");
  EXPECT_EQ(h.Text("coinCountText"), "30");
  h.Backend().Release("AddCurrency");
  h.Frames(2);
  EXPECT_EQ(h.Text("coinCountText"), "34");
  // Back at 0 once the late balance has been shown, so that the next claim cannot show it again;
  // that claim must read 34 + 2 = 36.
  EXPECT_EQ(Clicky().coinBalance, 0);

  // The next turn's claim shows its own answer, not the late one again.
  Start();
  Tap(2);
  UntilResult();
  h.Press("Clicky_Game_Coin_Claim_Button");
  EXPECT_EQ(h.Text("coinCountText"), "36");
}

TEST_F(ClickyGameTest, ClosingThePageCountsATransition) {
  BootIntoGame();
  OpenPage();
  h.Press("Close_Clicky_Game_Page_Button");
  // The transition is counted at the press, before the page has gone from the screen.
  EXPECT_EQ(h.Store().GetInt("ShowInterstitialAdsOnTransitionCountKey"), 1);
  h.AdvanceGame(0.3);
  EXPECT_FALSE(h.Shown("Clicky_Game_Page"));
}

}  // namespace
}  // namespace hilo::test

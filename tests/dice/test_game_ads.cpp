// The game screen's ads through the simulated network: the stamina refill button with its free
// refills and its ads, the interstitial cadence, and the dispatch of the ad events.
#include <gtest/gtest.h>

#include <chrono>

#include "dice/ads_fixture.h"
#include "platform/local_store.h"

namespace hilo::test {
namespace {

using std::chrono::seconds;

class GameAdsTest : public AdsTest {
 protected:
  void OpenStaminaPage() {
    h.Press("Open_Stamina_Reward_Page_Button");
    ASSERT_TRUE(h.Shown("Stamina_Reward_Page"));
  }
  // A refill that was granted and claimed; returns the amount the backend added since `before`.
  int32_t ClaimRefill(int32_t before) {
    EXPECT_TRUE(h.RunUntil([&] { return h.Obj("ClaimStaminasButton").Interactable(); }, 5));
    h.Press("ClaimStaminasButton");
    return Balance("ST") - before;
  }
};

TEST_F(GameAdsTest, ElevenFreeRefillsThenEveryRefillNeedsAnAd) {
  h.Backend().SetBalance("IR", 9);
  BootIntoGame();
  OpenStaminaPage();
  for (int expectedIr : {10, 11}) {
    const int32_t before = Balance("ST");
    h.Press("Play_Ads_Button");
    EXPECT_FALSE(Ads().Playing());
    const int32_t got = ClaimRefill(before);
    EXPECT_GE(got, 2);
    EXPECT_LE(got, 3);
    EXPECT_EQ(Balance("IR"), expectedIr);
    EXPECT_EQ(Dc().Balances().interstitialRewardedButtonClickedCount, expectedIr);
    EXPECT_EQ(h.Text("staminaCountText"), std::to_string(Balance("ST")));
  }
  // "IR" is 11: the twelfth refill is an ad, and "IR" no longer grows.
  h.Rng().Queue(1);
  h.Press("Play_Ads_Button");
  EXPECT_TRUE(Playing(Kind::Rewarded));
  EXPECT_TRUE(Flags().isPlayAdsButtonClicked);
  EXPECT_TRUE(Flags().isRewardRewardedButtonClicked);
  const int32_t before = Balance("ST");
  WatchToEnd();
  EXPECT_GE(ClaimRefill(before), 4);
  EXPECT_EQ(Balance("IR"), 11);
  EXPECT_EQ(Count("AddCurrency", "IR"), 2);
}

TEST_F(GameAdsTest, AFailedFreeRefillCountStillRefillsButDoesNotCount) {
  h.Backend().SetBalance("IR", 10);
  BootIntoGame();
  OpenStaminaPage();
  h.Backend().FailNext("AddCurrency", BackendErrorCode::ServiceUnavailable);  // the "IR" grant
  const int32_t before = Balance("ST");
  h.Press("Play_Ads_Button");
  EXPECT_GE(ClaimRefill(before), 2);
  EXPECT_EQ(Balance("IR"), 10);
  EXPECT_EQ(Dc().Balances().interstitialRewardedButtonClickedCount, 10);
  EXPECT_TRUE(h.Logged("IncrementInterstitialRewardedButtonCountVirtualCurrency failed: ServiceUnavailable (" +
                       std::to_string(static_cast<int>(BackendErrorCode::ServiceUnavailable)) + ")"));
  // That refill did not count: the next one is free as well.
  h.Press("Play_Ads_Button");
  EXPECT_FALSE(Ads().Playing());
  EXPECT_EQ(Balance("IR"), 11);
}

struct AdRefillCase {
  const char* name;
  int draw;       // 1: rewarded video, 0: interstitial
  bool toTheEnd;  // watched to the end, or closed early
  int lo, hi;     // the refill's range; 0 when none is paid
  bool failedPage;
};

void PrintTo(const AdRefillCase& c, std::ostream* os) { *os << c.name; }

class AdRefillTest : public GameAdsTest, public ::testing::WithParamInterface<AdRefillCase> {};

TEST_P(AdRefillTest, PaysWhatTheAdEarned) {
  const AdRefillCase& c = GetParam();
  h.Backend().SetBalance("IR", 11);
  BootIntoGame();
  OpenStaminaPage();
  const int32_t before = Balance("ST");
  h.Rng().Queue(c.draw);
  h.Press("Play_Ads_Button");
  ASSERT_TRUE(Playing(c.draw ? Kind::Rewarded : Kind::Interstitial));
  EXPECT_TRUE(h.Rt().Paused());
  EXPECT_FALSE(h.Rt().Focused());
  h.Advance(2);
  c.toTheEnd ? WatchToEnd() : CloseEarly();
  EXPECT_FALSE(h.Rt().Paused());
  EXPECT_EQ(Count("AddCurrency", "ST"), c.hi ? 1 : 0);
  if (c.hi) {
    const int32_t got = ClaimRefill(before);
    EXPECT_GE(got, c.lo);
    EXPECT_LE(got, c.hi);
  }
  EXPECT_EQ(h.Shown("Stamina_Reward_Failed_Page"), c.failedPage);
  // Only a rewarded video's events clear the button's own flag.
  EXPECT_EQ(Flags().isPlayAdsButtonClicked, c.draw == 0);
  EXPECT_FALSE(Flags().isInterstitialRewardedButtonClicked);
}

INSTANTIATE_TEST_SUITE_P(
    ByAd, AdRefillTest,
    ::testing::Values(AdRefillCase{"RewardedWatchedToTheEnd", 1, true, 4, 6, false},
                      AdRefillCase{"RewardedClosedEarly", 1, false, 0, 0, true},
                      AdRefillCase{"InterstitialWatchedToTheEnd", 0, true, 2, 3, false},
                      AdRefillCase{"InterstitialClosedEarly", 0, false, 2, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameAdsTest, NoVideoLoadedAsksForALoadAndTheToastTellsWhenNoneFills) {
  h.Backend().SetBalance("IR", 11);
  Boot();
  Ads().SetFill(Kind::Rewarded, false);
  // The loaded video is used up by another show, so the next load meets no fill.
  Ads().ShowRewarded(kDefaultAdPlacement);
  Ads().CloseNow();
  h.Frames(2);
  OpenGame();
  OpenStaminaPage();
  h.Device().ClearEvents();
  h.Rng().Queue(1);
  h.Press("Play_Ads_Button");
  EXPECT_FALSE(Ads().Playing());
  EXPECT_TRUE(Flags().isRewardRewardedButtonClicked);
  h.Advance(2.5);
  EXPECT_EQ(h.Toasts(), std::vector<std::string>{"Sorry, No videos available now.\nPlease try again later."});
  EXPECT_TRUE(Ads().Loading(Kind::Rewarded));  // and loads again, at once
  EXPECT_TRUE(h.Shown("Stamina_Reward_Page"));
}

// A stamina video closed before its end leaves isRewardRewardedButtonClicked set, and the next
// video that plays to its end, for whichever feature, pays that refill too. The open point is
// kept as it stands until the screen is reopened.
TEST_F(GameAdsTest, ARefillFlagLeftByAClosedVideoIsPaidByTheNextCompletedVideo) {
  h.Backend().SetBalance("IR", 11);
  BootIntoGame();
  OpenStaminaPage();
  h.Rng().Queue(1);
  h.Press("Play_Ads_Button");
  CloseEarly();
  EXPECT_TRUE(Flags().isRewardRewardedButtonClicked);
  EXPECT_EQ(Count("AddCurrency", "ST"), 0);

  h.Advance(2.5);  // the next video loads
  int offerPaid = 0;
  Dc().SetAdPayee(AdPayee::VideoOffer1, [&] { ++offerPaid; });
  AskFor(Flags(), AdAsker::VideoOffer1);
  Dc().adsScript->ShowRewarded();
  WatchToEnd();
  EXPECT_EQ(offerPaid, 1);
  EXPECT_EQ(Count("AddCurrency", "ST"), 1);
  EXPECT_FALSE(Flags().isRewardRewardedButtonClicked);
}

TEST_F(GameAdsTest, ACompletedVideoWithNoFlagSetPaysNothingAndOnlyClearsFlags) {
  BootIntoGame();
  int paid = 0;
  for (AdPayee p : {AdPayee::VideoOffer1, AdPayee::VideoOffer2, AdPayee::ClickyGame}) Dc().SetAdPayee(p, [&] { ++paid; });
  Flags().isHourlyCheckInButtonClicked = true;
  Dc().adsScript->ShowRewarded();
  WatchToEnd();
  EXPECT_EQ(paid, 0);
  EXPECT_EQ(Count("AddCurrency", "ST"), 0);
  EXPECT_FALSE(Flags().isHourlyCheckInButtonClicked);
  EXPECT_FALSE(h.Shown("Stamina_Reward_Failed_Page"));
}

TEST_F(GameAdsTest, AVideoOfferPressedWithNoVideoLoadedKeepsItsFlagUntilTheNextClose) {
  BootIntoGame();
  int paid = 0;
  Dc().SetAdPayee(AdPayee::VideoOffer2, [&] { ++paid; });
  Dc().adsScript->ShowRewarded();  // uses the loaded video up
  CloseEarly();
  AskFor(Flags(), AdAsker::VideoOffer2);
  Dc().adsScript->ShowRewarded();
  EXPECT_FALSE(Ads().Playing());
  EXPECT_TRUE(Flags().isVideoOffers2ButtonClicked);
  h.Advance(2.5);
  Dc().adsScript->ShowRewarded();
  CloseEarly();
  EXPECT_EQ(paid, 0);
  EXPECT_FALSE(Flags().isVideoOffers2ButtonClicked);
}

// ---- the interstitial cadence ----

TEST_F(GameAdsTest, ALostRoundShowsAnInterstitialSeventySecondsAfterTheLastOne) {
  BootIntoGame(3);
  int reference = 3;
  auto lose = [&] {
    const bool lo = reference <= 3;
    reference = lo ? 6 : 1;
    QueueFaceDraws(h.Rng(), reference, AdsLayoutsDir());
    h.Press(lo ? "Play_Button_Lo" : "Play_Button_Hi");
    h.AdvanceGame(2.8);
  };
  // The screen opened a few seconds ago.
  lose();
  EXPECT_FALSE(Ads().Playing());
  h.Host().MoveClock(seconds(70));
  lose();
  ASSERT_TRUE(Playing(Kind::Interstitial));
  h.Advance(1);
  CloseEarly();
  // Its close restarts the clock.
  h.Host().MoveClock(seconds(60));
  h.Advance(3);
  lose();
  EXPECT_FALSE(Ads().Playing());
  h.Host().MoveClock(seconds(15));
  lose();
  EXPECT_TRUE(Playing(Kind::Interstitial));
}

// The seventy seconds count on the wall clock from the reference, across midnight too (where the
// time of day starts again at 0); after a clock set back they count from the reference again.
TEST_F(GameAdsTest, TheLostRoundRuleCountsItsSeventySecondsAcrossMidnight) {
  struct Case {
    int64_t move;  // seconds the phone's clock moves after the screen opened, just before midnight
    bool shows;
  } cases[] = {{100, true}, {40, false}, {-3600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    h.Host().Manual()->Set(WallTime(seconds(1798761600 - 20)));
    if (h.Screen() == "GameScene") {
      h.Rt().OpenScreen("GameScene");  // a new visit takes a new reference
      h.Frames(1);
      h.AdvanceGame(2.8);
    } else {
      BootIntoGame(3);
    }
    ASSERT_GE(Dc().initialSystemTimeInSecondsForShowingInterstitialAdsWhenUserLooseTheRound, 86400 - 20);
    h.Host().MoveClock(seconds(c.move));
    QueueFaceDraws(h.Rng(), 6, AdsLayoutsDir());
    h.Press("Play_Button_Lo");
    h.AdvanceGame(2.8);
    EXPECT_EQ(Playing(Kind::Interstitial), c.shows);
    if (Ads().Playing()) CloseEarly();
    h.Advance(2.5);  // the next interstitial loads
  }
}

TEST_F(GameAdsTest, EveryEighthTransitionAsksForAnInterstitial) {
  BootIntoGame();
  std::vector<int> stored;
  for (int i = 0; i < 8; ++i) {
    Dc().ShowInterstitialAdsOnTransition();
    stored.push_back(h.Store().GetInt("ShowInterstitialAdsOnTransitionCountKey"));
    if (i < 7) {
      EXPECT_FALSE(Ads().Playing()) << "transition " << i + 1;
    }
  }
  EXPECT_EQ(stored, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
  EXPECT_TRUE(Playing(Kind::Interstitial));
  EXPECT_EQ(Dc().showInterstitialAdsOnTransitionCount, 0);
}

TEST_F(GameAdsTest, GoingHomeOnTheEighthTransitionShowsTheAdAndGoesOn) {
  BootIntoGame();
  h.Store().SetInt("ShowInterstitialAdsOnTransitionCountKey", 7);
  h.Press("Go_Back_To_Home_Scene_Button");
  ASSERT_TRUE(Playing(Kind::Interstitial));
  WatchToEnd();
  EXPECT_TRUE(h.ReachScreen("HomeScene", 5));
  // Its events found no game screen; the wrapper still loads the next one.
  h.Advance(2.5);
  EXPECT_TRUE(Ads().Loaded(Kind::Interstitial));
}

TEST_F(GameAdsTest, TheRewardedCloseHidesTheDieAndShowsTheBonusFailurePageWhenTheBonusAsked) {
  BootIntoGame();
  AskFor(Flags(), AdAsker::BonusRewarded);
  Dc().adsScript->ShowRewarded();
  WatchToEnd();
  EXPECT_TRUE(Flags().isPlayerWatchingBonusRewardedVideoAd);
  EXPECT_TRUE(Flags().isBonusRewardedVideoAdButtonClicked);  // the bonus page settles it
  EXPECT_TRUE(h.Shown("Failed_To_Complete_Bonus_Steps_Page"));
  ASSERT_NE(Die(), nullptr);
  EXPECT_FALSE(Die()->RendererEnabled());
}

// The close hides the die whoever asked for the video; with no page left over the table it
// comes back on the next frame, and under an open page only when that page closes.
TEST_F(GameAdsTest, TheDieComesBackAfterARewardedCloseOnceNoPageCoversTheTable) {
  h.Backend().SetBalance("IR", 11);  // every refill needs a video
  h.Store().SetInt("instantHelpPageShowingCountKey", 3);  // no quick help over the table
  BootIntoGame();
  ASSERT_NE(Die(), nullptr);
  AskFor(Flags(), AdAsker::VideoOffer1);
  Dc().adsScript->ShowRewarded();
  WatchToEnd();
  EXPECT_TRUE(Die()->RendererEnabled()) << "a video offer leaves no page open";

  h.Advance(2.5);  // the next video loads
  h.Press("Open_Stamina_Reward_Page_Button");
  h.Rng().Queue(1);
  h.Press("Play_Ads_Button");
  CloseEarly();
  ASSERT_TRUE(h.Shown("Stamina_Reward_Failed_Page"));
  h.Frames(3);
  EXPECT_FALSE(Die()->RendererEnabled()) << "the failed page covers the table";
  h.Press("Stamina_Reward_Failed_Page_Ok_Button");
  h.Frames(1);
  EXPECT_FALSE(Die()->RendererEnabled()) << "the stamina page is still open";
  h.Press("Close_Stamina_Reward_Page_Button");
  EXPECT_TRUE(Die()->RendererEnabled());
}

}  // namespace
}  // namespace hilo::test

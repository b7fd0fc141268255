// The bonus page: throws fill its progress, it opens at its thresholds, and it pays 200 coins
// when the player comes back from its ad after long enough with exactly one new app installed.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "dice/ads_fixture.h"
#include "platform/local_store.h"
#include "rewards/bonus_page_script.h"

namespace hilo::test {
namespace {

using std::chrono::microseconds;

// Fixture over the ads tests for the bonus page. A test normally opens the page with
// OpenBonusPage, presses the watch button, installs packages while the ad is up, then returns
// through ComeBackAfter. The stored throw count, the balance and the manual clock are set
// directly, so one winning throw is enough to cross a threshold.
class BonusPageTest : public AdsTest {
 protected:
  // 30 coins already exceed the 20 the page asks for, so in most tests the throw count alone
  // decides when it opens. Each win adds one coin, hence the 31 seen after OpenBonusPage.
  BonusPageTest() { h.Backend().SetBalance("CO", 30); }

  BonusPageScript& Bonus() { return *h.Rt().Find<BonusPageScript>(); }
  // A round won with the die landing on a face no lower than the reference.
  void Win() {
    // The queued face equals the reference, and a tie counts as a win for "Hi". The reference must
    // be the one given to BootIntoGame, or the throw could lose.
    QueueFaceDraws(h.Rng(), reference, AdsLayoutsDir());
    h.Press("Play_Button_Hi");
    h.AdvanceGame(2.8);
    h.Frames(2);
  }
  void OpenBonusPage() {
    // Stored before the boot, so the winning throw makes it 50. An ASSERT in this helper leaves
    // only the helper; the calling test runs on.
    h.Store().SetInt(kBonusPageCountKey, 49);
    BootIntoGame(reference);
    Win();
    ASSERT_TRUE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
  }
  // Comes back from the ad so that the check measures exactly `awaySeconds` since the pause.
  void ComeBackAfter(double awaySeconds, bool videoToTheEnd = true) {
    // The pause caused by the ad sets this time, so an ad must have been started first.
    ASSERT_TRUE(Bonus().lastMinimize.has_value());
    const WallTime back = *Bonus().lastMinimize + std::chrono::duration_cast<WallTime::duration>(
                                                     std::chrono::duration<double>(awaySeconds));
    // One frame at 60 per second, rounded to 16667 microseconds. Parking the clock one step before
    // `back` makes the next frame land on `back` itself.
    const auto frameStep = microseconds(std::llround(1e6 / 60));
    // The clock has to move before the ad ends, because ending the ad is what brings the player
    // back and starts the check.
    h.Host().Manual()->AdvanceTo(back - frameStep);
    videoToTheEnd ? Ads().FinishNow() : Ads().CloseNow();
    // The check reads the clock after its waits: hold the clock there until it has run.
    for (int i = 0; i < 400 && (Flags().isBonusRewardedVideoAdButtonClicked || Flags().isBonusInterstitialAdButtonClicked); ++i) {
      // Each pass undoes the step of the frame before, so however many frames the check waits, it
      // still reads `back`. Otherwise its waits would add to the time away and a 74 s case could
      // drift past 75. The 400 passes bound a check that never clears its flags.
      h.Host().Manual()->Set(back - frameStep);
      h.Frames(1);
    }
    ASSERT_FALSE(Flags().isBonusRewardedVideoAdButtonClicked || Flags().isBonusInterstitialAdButtonClicked);
  }

  int reference = 1;
};

TEST_F(BonusPageTest, ThrowsFillTheProgressWithoutACap) {
  // With 100 throws to go, each throw is 1 %, so 44 stored throws read as 44%.
  h.Rt().SetSettingOverride("Show_RVA_Bonus_Page", 100);
  h.Store().SetInt(kBonusPageCountKey, 44);
  BootIntoGame(reference);
  EXPECT_EQ(h.Text("Fill_Bar_Percentage_Indicator_Text"), "44%");
  Win();
  EXPECT_EQ(h.Store().GetInt(kBonusPageCountKey), 45);
  EXPECT_FLOAT_EQ(h.Obj("BonusPageShowingIndicatorFillBarImage").Fill(), 0.45f);
  EXPECT_EQ(h.Text("Fill_Bar_Percentage_Indicator_Text"), "45%");
  // A win takes the count from the store afresh, so a test can change it between throws: 124
  // becomes 125, past the full bar.
  h.Store().SetInt(kBonusPageCountKey, 124);
  Win();
  EXPECT_EQ(h.Text("Fill_Bar_Percentage_Indicator_Text"), "125%");
  EXPECT_TRUE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
}

// The bar's tip opens and closes with its button, and closes by itself when left open.
TEST_F(BonusPageTest, TheBarsTipClosesByItself) {
  BootIntoGame(reference);
  h.Press("Open_Bonus_Info_Button");
  EXPECT_TRUE(h.Shown("Bonus_Page_Showing_Indicator_Info_Image"));
  h.Press("Open_Bonus_Info_Button");
  EXPECT_FALSE(h.Shown("Bonus_Page_Showing_Indicator_Info_Image"));
  h.Press("Open_Bonus_Info_Button");
  // The tip's own timer ends between 3.5 and 4.5 seconds of game time after it is opened.
  h.AdvanceGame(3.5);
  EXPECT_TRUE(h.Shown("Bonus_Page_Showing_Indicator_Info_Image"));
  h.AdvanceGame(1.0);
  EXPECT_FALSE(h.Shown("Bonus_Page_Showing_Indicator_Info_Image"));
}

TEST_F(BonusPageTest, AnExactHalfPercentRoundsToItsEvenNeighbour) {
  // With 40 throws to go, each throw is 2.5 %: the halves show which way the text rounds.
  h.Rt().SetSettingOverride("Show_RVA_Bonus_Page", 40);
  h.Rt().SetSettingOverride("Show_RVA_Bonus_Page_When_User_Have_More_Than_That_Coins", 1000);
  BootIntoGame(reference);
  // The exact values are 2.5, 17.5, 42.5 and 47.5. Rounding halves up would give 3 and 43 for the
  // first and third; cutting them off would give 17 and 47 for the others.
  for (auto [throws, shown] : {std::pair{1, "2%"}, std::pair{7, "18%"}, std::pair{17, "42%"}, std::pair{19, "48%"}}) {
    SCOPED_TRACE(throws);
    h.Store().SetInt(kBonusPageCountKey, throws - 1);
    Win();
    EXPECT_EQ(h.Text("Fill_Bar_Percentage_Indicator_Text"), shown);
  }
}

TEST_F(BonusPageTest, OpensOnceTheThrowsAndTheCoinsReachTheirThresholds) {
  h.Backend().SetBalance("CO", 10);  // the page wants 20 coins
  h.Store().SetInt(kBonusPageCountKey, 49);
  BootIntoGame(reference);
  Win();
  EXPECT_EQ(h.Store().GetInt(kBonusPageCountKey), 50);
  EXPECT_FALSE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
  // The win's own coin makes it 20, just reaching the limit. The count is 51 by now, so the page
  // does not need to be met at exactly 50.
  h.Backend().SetBalance("CO", 19);
  Win();
  EXPECT_TRUE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
  EXPECT_FALSE(Die()->RendererEnabled());
}

TEST_F(BonusPageTest, AfterACancelThePageComesBackAfterMoreThanTenThrowsWhateverTheCoins) {
  OpenBonusPage();
  h.Press("Show_Bonus_Cancel_Page_Button");
  h.Press("Yes_Cancel_Bonus_Button");
  EXPECT_FALSE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
  EXPECT_EQ(h.Store().GetInt(kBonusPageCountKey), 0);
  EXPECT_EQ(Bonus().ifUserCancelBonusRewardPage, 1);
  h.Backend().SetBalance("CO", 0);
  // The limit is strict: the throw that makes 10 leaves the page closed, the one that makes 11
  // opens it, with a balance far below 20.
  h.Store().SetInt(kBonusPageCountKey, 9);
  Win();  // 10 throws
  EXPECT_FALSE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
  Win();  // 11
  EXPECT_TRUE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
  EXPECT_EQ(Bonus().ifUserCancelBonusRewardPage, 0);
  // A second cancel with the toggle at 1 sets it back to 0.
  Bonus().ifUserCancelBonusRewardPage = 1;
  h.Press("Show_Bonus_Cancel_Page_Button");
  h.Press("Yes_Cancel_Bonus_Button");
  EXPECT_EQ(Bonus().ifUserCancelBonusRewardPage, 0);
}

struct ReturnCase {
  const char* name;
  int whichAds;  // 0: interstitial, 1: rewarded video
  double away;
  int appsInstalled;
  bool pays;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReturnCase; without it a failing case is printed as raw bytes.
void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class BonusReturnTest : public BonusPageTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(BonusReturnTest, PaysOnlyForLongEnoughAwayAndExactlyOneNewApp) {
  const ReturnCase& c = GetParam();
  h.Store().SetInt(kWhichAdsToShowCountKey, c.whichAds);
  // Present before the ad starts, so it must not count: with one advertised app the phone holds
  // two packages, yet only one is new.
  h.Device().InstallPackage("com.example.already.there");
  OpenBonusPage();
  h.Press("Watch_Bonus_Rewarded_Video_Ad_Button");
  ASSERT_TRUE(Playing(c.whichAds ? Kind::Rewarded : Kind::Interstitial));
  for (int i = 0; i < c.appsInstalled; ++i) h.Device().InstallPackage("com.example.advertised." + std::to_string(i));
  ComeBackAfter(c.away);
  if (c.pays) {
    ASSERT_TRUE(h.RunUntil([&] { return h.Toasts().size() == 1; }, 5));
    EXPECT_EQ(h.Toasts()[0], "Successfully credited 200 Coins.");
    EXPECT_EQ(h.Device().Events().back().number, 1);  // a long toast
    // 30 at the start, 1 for the winning throw and 200 for the bonus.
    EXPECT_EQ(Balance("CO"), 231);
    EXPECT_EQ(h.Text("coinCountText"), "231");
    EXPECT_FALSE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
    EXPECT_FALSE(h.Shown("Failed_To_Complete_Bonus_Steps_Page"));
    EXPECT_TRUE(Die()->RendererEnabled());
    EXPECT_EQ(h.Store().GetInt(kWhichAdsToShowCountKey), c.whichAds + 1);
    EXPECT_EQ(h.Store().GetInt(kBonusPageCountKey), 0);
  } else {
    // Long enough for a wrongly granted bonus to arrive before the balance is checked. A failed
    // return keeps the count at 50 and the same kind of ad for the next try.
    h.Advance(4);
    EXPECT_TRUE(h.Shown("Failed_To_Complete_Bonus_Steps_Page"));
    EXPECT_TRUE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
    EXPECT_EQ(Balance("CO"), 31);
    EXPECT_EQ(h.Store().GetInt(kWhichAdsToShowCountKey), c.whichAds);
    EXPECT_EQ(h.Store().GetInt(kBonusPageCountKey), 50);
  }
  EXPECT_FALSE(Flags().isPlayerWatchingBonusRewardedVideoAd || Flags().isPlayerWatchingBonusInterstitialAd);
}

TEST_F(BonusPageTest, AnAdWithThePhonesClockSetAheadMeanwhileIsNotPaid) {
  OpenBonusPage();
  h.Press("Watch_Bonus_Rewarded_Video_Ad_Button");
  h.Device().InstallPackage("com.example.advertised");
  h.Host().MoveClock(std::chrono::seconds(2));
  // The 80 seconds alone exceed both limits, 50 and 75, and one new app is there, so only the
  // detected clock change stands between the player and the coins.
  h.Host().ShiftClock(std::chrono::seconds(80));
  Ads().FinishNow();
  h.Advance(5);
  EXPECT_EQ(h.Screen(), "CheatingDetectedScene");
  EXPECT_EQ(Balance("CO"), 31);
}

// The first four cases sit on either side of the limits, 75 s for the rewarded video and 50 s for
// the interstitial. The 300 s cases leave time out of the question, so the app count alone refuses
// them. Case names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    ByReturn, BonusReturnTest,
    ::testing::Values(ReturnCase{"Rewarded75sOneApp", 1, 75, 1, true}, ReturnCase{"Rewarded74sOneApp", 1, 74, 1, false},
                      ReturnCase{"Interstitial50sOneApp", 0, 50, 1, true},
                      ReturnCase{"Interstitial49sOneApp", 0, 49, 1, false},
                      ReturnCase{"RewardedTwoApps", 1, 300, 2, false}, ReturnCase{"InterstitialNoApp", 0, 300, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BonusPageTest, TheVideosCloseShowsTheFailurePageUntilTheBonusPays) {
  h.Store().SetInt(kWhichAdsToShowCountKey, 1);
  OpenBonusPage();
  h.Press("Watch_Bonus_Rewarded_Video_Ad_Button");
  h.Device().InstallPackage("com.example.advertised");
  const WallTime pausedAt = *Bonus().lastMinimize;
  h.Host().Manual()->AdvanceTo(pausedAt + std::chrono::seconds(80));
  Ads().FinishNow();
  h.Frames(2);
  // Both pages are up while the check is still running; a successful check takes the failure page
  // down again.
  EXPECT_TRUE(h.Shown("Failed_To_Complete_Bonus_Steps_Page"));
  EXPECT_TRUE(h.Shown("Bonus_Please_Wait_Page"));
  ASSERT_TRUE(h.RunUntil([&] { return Balance("CO") == 231; }, 10));
  EXPECT_FALSE(h.Shown("Failed_To_Complete_Bonus_Steps_Page"));
  // The next bonus asks for an interstitial: "whichAdsToShowCountKey" past 1 starts again at 0.
  EXPECT_EQ(h.Store().GetInt(kWhichAdsToShowCountKey), 2);
  h.Store().SetInt(kBonusPageCountKey, 49);
  h.Advance(3);
  Win();
  // The stored 2 is put back to 0 at this press, before the ad is chosen, so the interstitial
  // comes next.
  h.Press("Watch_Bonus_Rewarded_Video_Ad_Button");
  EXPECT_TRUE(Playing(Kind::Interstitial));
  EXPECT_EQ(h.Store().GetInt(kWhichAdsToShowCountKey), 0);
}

TEST_F(BonusPageTest, AFailedCoinGrantAfterASuccessfulCheckLosesTheCoinsButResetsThePage) {
  h.Store().SetInt(kWhichAdsToShowCountKey, 1);
  OpenBonusPage();
  h.Press("Watch_Bonus_Rewarded_Video_Ad_Button");
  h.Device().InstallPackage("com.example.advertised");
  // Queued after the page is open, so that no call made during the winning throw can use up the
  // single failure.
  h.Backend().FailNext("AddCurrency", BackendErrorCode::ServiceUnavailable);
  ComeBackAfter(90);
  h.Advance(4);
  EXPECT_EQ(Balance("CO"), 31);
  EXPECT_EQ(h.Store().GetInt(kBonusPageCountKey), 0);
  EXPECT_FALSE(h.Shown("Bonus_Rewarded_Video_Ad_page"));
  EXPECT_TRUE(h.Logged("IncrementBonusCoins failed: ServiceUnavailable"));
}

TEST_F(BonusPageTest, ComingBackWithoutABonusAdRunsNoCheck) {
  BootIntoGame(reference);
  h.Rt().SetFocused(false);
  h.Rt().SetPaused(true);
  h.Rt().SetPaused(false);
  h.Rt().SetFocused(true);
  h.Frames(2);
  EXPECT_FALSE(h.Shown("Bonus_Please_Wait_Page"));
}

TEST_F(BonusPageTest, AskingWithNoAdLoadedEndsSilentlyAtTheNextReturn) {
  OpenBonusPage();
  // Stops later loads only; the interstitial already loaded can still be shown, which is why it is
  // played off next.
  Ads().SetFill(Kind::Interstitial, false);
  // The loaded interstitial is used up; the next load meets no fill.
  Dc().adsScript->ShowInterstitial();
  Ads().CloseNow();
  h.Frames(2);
  h.Store().SetInt(kWhichAdsToShowCountKey, 0);
  h.Press("Watch_Bonus_Rewarded_Video_Ad_Button");
  EXPECT_FALSE(Ads().Playing());
  EXPECT_TRUE(Flags().isBonusInterstitialAdButtonClicked);
  // No ad covered the game, so regained focus alone is the return here. The click flag set by the
  // press is enough to start the check, which ends without the failure page.
  h.Rt().SetFocused(false);
  h.Rt().SetFocused(true);
  h.Frames(2);
  EXPECT_TRUE(h.Shown("Bonus_Please_Wait_Page"));
  h.AdvanceGame(1.4);
  EXPECT_FALSE(h.Shown("Bonus_Please_Wait_Page"));
  EXPECT_FALSE(Flags().isBonusInterstitialAdButtonClicked);
  EXPECT_FALSE(h.Shown("Failed_To_Complete_Bonus_Steps_Page"));
}

}  // namespace
}  // namespace hilo::test

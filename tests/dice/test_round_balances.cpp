// The game screen's balances: the read at start, play blocking, the stamina refill and its
// claim, failed backend calls, and the play statistics.
#include <set>

#include "dice/round_fixture.h"

#include "simulated/backend_double.h"
#include "platform/local_store.h"

namespace hilo::test {
namespace {

TEST_F(RoundTest, BalanceReadFillsTheSnapshotAndTheTexts) {
  auto& b = h.Backend();
  // Each code gets its own value, so a balance that lands in the wrong field or text shows up as a
  // mismatch.
  const std::pair<const char*, int> balances[] = {{"CO", 1234}, {"ST", 7}, {"CP", 3}, {"SO", 1}, {"AO", 5},
                                                  {"NU", 2},    {"RP", 40}, {"IR", 11}};
  for (auto [code, v] : balances) b.SetBalance(code, v);
  Open();
  h.Frames(1);
  EXPECT_EQ(b.CallCount("GetInventory"), 1u);
  EXPECT_EQ(h.Text("coinCountText"), "1234");
  EXPECT_EQ(h.Text("staminaCountText"), "7");
  EXPECT_EQ(h.Text("clickyPointCountText"), "3");
  EXPECT_EQ(h.Text("clickyPointsRemainingCountText"), "3");
  DiceController& dc = Dc();
  EXPECT_EQ(dc.balances.coins, 1234);
  EXPECT_EQ(dc.balances.zavidevaOffersCompletedCount, 1);
  EXPECT_EQ(dc.balances.affiliateOffersCompletedCount, 0) << "AO is never read";
  EXPECT_EQ(dc.balances.isNewUserCount, 2);
  EXPECT_EQ(dc.balances.ratingsPageCount, 40);
  EXPECT_EQ(dc.balances.interstitialRewardedButtonClickedCount, 11);
  EXPECT_FALSE(h.Shown("Guard_Play_Button"));
}

TEST_F(RoundTest, FailedBalanceReadKeepsTheLayoutTextsAndDoesNotBlock) {
  // A stamina of 0 would block play if it were read, so the missing guard below shows that a
  // failed read isn't taken for an empty balance.
  h.Backend().SetBalance("ST", 0);
  h.Backend().FailNext("GetInventory", BackendErrorCode::ServiceUnavailable);
  Open();
  h.AdvanceGame(2.1);
  EXPECT_EQ(h.Text("staminaCountText"), "0");  // the layout's text
  EXPECT_EQ(Dc().balances.coins, 0);
  EXPECT_FALSE(h.Shown("Guard_Play_Button"));
  EXPECT_TRUE(h.Rt().CanClick("Play_Button_Lo"));
  EXPECT_TRUE(h.Logged("RetrieveUserGamePointsDataFromPlayDatabaseOnStart failed: ServiceUnavailable (4)"));
}

TEST_F(RoundTest, StaminaZeroAtStartBlocksPlayWhenTheReadReturns) {
  h.Backend().SetBalance("ST", 0);
  // Holding the reply keeps the screen in the state between request and answer, which the first
  // pair of CanClick checks looks at.
  h.Backend().Hold("GetInventory");
  Open();
  h.AdvanceGame(2.1);
  // Until the answer, Lo and Hi are usable.
  EXPECT_TRUE(h.Rt().CanClick("Play_Button_Lo"));
  EXPECT_TRUE(h.Rt().CanClick("Play_Button_Hi"));
  h.Backend().Release("GetInventory");
  h.Frames(2);
  EXPECT_TRUE(h.Shown("Guard_Play_Button"));
  EXPECT_FALSE(h.Rt().CanClick("Play_Button_Lo"));
  EXPECT_FALSE(h.Rt().CanClick("Play_Button_Hi"));
}

TEST_F(RoundTest, StaminaOneThenALossBlocksPlayButAWinDoesNot) {
  h.Backend().SetBalance("ST", 1);
  OpenReady(3);
  // A win leaves stamina alone, so the balance of 1 survives this round; the loss that follows
  // takes it to 0, and that raises the guard.
  Round(Bet::Hi, 4);  // won
  h.Frames(2);
  EXPECT_FALSE(h.Shown("Guard_Play_Button"));
  EXPECT_EQ(h.Text("staminaCountText"), "1");
  Round(Bet::Hi, 2);  // lost
  h.Frames(2);
  // The backend and the text are checked separately: the subtraction has to arrive there, and its
  // result has to come back to the screen.
  EXPECT_EQ(h.Backend().Balance("ST"), 0);
  EXPECT_EQ(h.Text("staminaCountText"), "0");
  EXPECT_TRUE(h.Shown("Guard_Play_Button"));
  EXPECT_FALSE(h.Rt().CanClick("Play_Button_Lo"));
  EXPECT_FALSE(h.Rt().CanClick("Play_Button_Hi"));
  // The guard leads to the refill page.
  h.Press("Guard_Play_Button");
  EXPECT_TRUE(h.Shown("Stamina_Reward_Page"));
}

TEST_F(RoundTest, FailedGrantsLeaveTheTextsAndTheRoundStands) {
  auto& b = h.Backend();
  b.SetBalance("CO", 50);
  // With 1 stamina, a loss whose subtraction went through would reach 0 and raise the guard. That
  // makes the missing guard at the end a real check that only a confirmed subtraction blocks.
  b.SetBalance("ST", 1);
  OpenReady(3);
  b.FailNext("AddCurrency", BackendErrorCode::InternalServerError);
  Round(Bet::Hi, 4);
  h.Frames(2);
  // The win display doesn't depend on the coin grant: the round counts as won while the coin text
  // stays at 50.
  EXPECT_TRUE(h.Shown("Win_Show_Text_Background"));
  EXPECT_EQ(h.Text("coinCountText"), "50");
  EXPECT_EQ(Dc().coinsHolder, 0);
  EXPECT_TRUE(h.Logged("IncrementOneCoinVirtualCurrency failed: InternalServerError (5)"));

  b.FailNext("SubtractCurrency", BackendErrorCode::Timeout);
  Round(Bet::Hi, 2);
  h.Frames(2);
  EXPECT_TRUE(h.Shown("Round_Lose_Popup_Board"));
  EXPECT_EQ(h.Text("staminaCountText"), "1");
  EXPECT_FALSE(h.Shown("Guard_Play_Button")) << "a failed subtraction does not block";
  EXPECT_TRUE(h.Logged("DecrementOneStaminaVirtualCurrency failed: Timeout (3)"));
}

TEST_F(RoundTest, FailedClickyPointGrantKeepsTheClickyTexts) {
  h.Backend().SetBalance("CP", 2);
  OpenReady(6);
  // The die starts at 6 and rolls 6 again: an equal face counts as a win for Hi, so the streak can
  // be built without changing the number. These four wins run before any failure is set up.
  for (int win = 1; win <= 4; ++win) Round(Bet::Hi, 6);
  // The fifth win sends the coin first, then the clicky point.
  h.Backend().FailNext("AddCurrency", BackendErrorCode::ServiceUnavailable, 2);
  // Both grants of this round go through AddCurrency, hence the failure count of 2. With a count
  // of 1 the coin would use it up, and the clicky point would be granted and turn the 2 into 3.
  Round(Bet::Hi, 6);
  h.AdvanceGame(2);
  EXPECT_EQ(h.Text("clickyPointCountText"), "2");
  EXPECT_EQ(h.Text("clickyPointsRemainingCountText"), "2");
  EXPECT_TRUE(h.Logged("IncrementOneClickyPointsVirtualCurrency failed: ServiceUnavailable (4)"));
}

// The refill's amount depends on what came before it.
struct RefillCase {
  bool rewarded;
  bool interstitial;
  // The exact set the draws must produce: an amount outside it fails the test, and so does one
  // that never comes up.
  std::set<int> amounts;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case in words instead of
// raw bytes, so it has to stay in the namespace of RefillCase.
void PrintTo(const RefillCase& c, std::ostream* os) {
  *os << "rewarded " << c.rewarded << ", interstitial " << c.interstitial;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one RoundTest already has.
class RefillAmountTest : public RoundTest, public ::testing::WithParamInterface<RefillCase> {};

TEST_P(RefillAmountTest, DrawsTheAmountByCause) {
  const RefillCase c = GetParam();
  OpenReady(3);
  std::set<int> seen;
  int32_t granted = 0;
  // Forty passes make a missed amount very unlikely: with three equally likely values, the chance
  // that one never appears is about 3 * (2/3)^40, under one in a million.
  for (int i = 0; i < 40; ++i) {
    DiceController& dc = Dc();
    // Both flags are set on every pass, so the cause doesn't depend on what the previous refill or
    // claim left in them.
    dc.adFlags.isRewardRewardedButtonClicked = c.rewarded;
    dc.adFlags.isInterstitialRewardedButtonClicked = c.interstitial;
    // Without this the count of AddCurrency calls below would include the grants of earlier
    // passes.
    h.Backend().ClearCalls();
    dc.RunStaminaRefillSequence();
    seen.insert(dc.randomHeartIncrementCount);
    granted += dc.randomHeartIncrementCount;
    EXPECT_EQ(h.Text("GotStaminaRewardPageStaminaCountText"), std::to_string(dc.randomHeartIncrementCount));
    // No frame has run yet, so the grant must be sent within the refill call itself. ASSERT stops
    // the test here, because the next line indexes the first call.
    ASSERT_EQ(h.Backend().CallsOf("AddCurrency").size(), 1u);
    EXPECT_EQ(h.Backend().CallsOf("AddCurrency")[0].request["amount"], dc.randomHeartIncrementCount);
    h.Frames(2);
    h.Press("ClaimStaminasButton");
  }
  EXPECT_EQ(seen, c.amounts);
  // The 10 is the stamina held before the first refill, as this test sets none. Draws of 4 and 6,
  // for example, would have to end at 20, so a grant lost or made twice shows here.
  EXPECT_EQ(h.Backend().Balance("ST"), 10 + granted);
}

// Only the rewarded flag on its own gives 4 to 6; when both flags are set, the interstitial one
// decides and the amount is 2 or 3.
INSTANTIATE_TEST_SUITE_P(ByCause, RefillAmountTest,
                         ::testing::Values(RefillCase{true, false, {4, 5, 6}},    // a completed rewarded video
                                           RefillCase{false, false, {2, 3}},      // free
                                           RefillCase{false, true, {2, 3}},       // after an interstitial
                                           RefillCase{true, true, {2, 3}}),
                         [](const ::testing::TestParamInfo<RefillCase>& i) {
                           // GoogleTest needs these suffixes to be unique and made of plain
                           // letters, digits or underscores; the two flags together give four
                           // different names.
                           return std::string(i.param.rewarded ? "Rewarded" : "NoRewarded") +
                                  (i.param.interstitial ? "Interstitial" : "NoInterstitial");
                         });

TEST_F(RoundTest, RefillUnblocksPlayOnConfirmationAndTheClaimShowsTheBackendBalance) {
  h.Backend().SetBalance("ST", 0);
  OpenReady(3);
  ASSERT_TRUE(h.Shown("Guard_Play_Button"));
  h.Press("Guard_Play_Button");
  ASSERT_TRUE(h.Shown("Stamina_Reward_Page"));
  // The backend's balance moved on behind the screen: the claim shows what the refill returns,
  // not the old text plus the amount.
  h.Backend().SetBalance("ST", 4);
  h.Backend().Hold("AddCurrency");
  // Fixes the draw at 3, so the backend goes from 4 to 7, while the old text plus the amount would
  // give 3.
  h.Rng().Queue(3);
  Dc().RunStaminaRefillSequence();
  h.Frames(1);
  EXPECT_TRUE(h.Shown("Got_Stamina_Reward_Page"));
  EXPECT_FALSE(h.Shown("Stamina_Reward_Page"));
  EXPECT_TRUE(h.Shown("Claim_Staminas_Button_Loading_Image"));
  EXPECT_FALSE(h.Obj("ClaimStaminasButton").Interactable());
  EXPECT_EQ(h.Text("GotStaminaRewardPageStaminaCountText"), "3");
  EXPECT_TRUE(h.Shown("Guard_Play_Button")) << "not yet confirmed";

  h.Backend().Release("AddCurrency");
  h.Frames(2);
  // The confirmed balance is kept in staminaBalance until the claim, which writes it to the text
  // and sets the field back to 0.
  EXPECT_EQ(Dc().staminaBalance, 7);
  EXPECT_FALSE(h.Shown("Guard_Play_Button"));
  EXPECT_TRUE(h.Obj("Play_Button_Lo").Interactable());
  EXPECT_TRUE(h.Obj("Play_Button_Hi").Interactable());
  EXPECT_EQ(h.Text("staminaCountText"), "0") << "the text waits for the claim";
  EXPECT_FALSE(h.Shown("Claim_Staminas_Button_Loading_Image"));
  EXPECT_TRUE(h.Shown("Claim_Staminas_Button_Text"));

  // Drops earlier sounds, so the single coin sound counted below belongs to the claim.
  h.Host().ClearSounds();
  h.Press("ClaimStaminasButton");
  EXPECT_EQ(h.Text("staminaCountText"), "7");
  EXPECT_EQ(Dc().staminaBalance, 0);
  EXPECT_FALSE(h.Shown("Got_Stamina_Reward_Page"));
  EXPECT_TRUE(h.Shown("Stamina_Reward_Page"));
  EXPECT_FALSE(h.Obj("ClaimStaminasButton").Interactable());
  // ActiveSelf asks for the object's own state, so these checks aren't met merely because the page
  // has closed. Neither the loading image nor the button text may stay switched on for the next
  // refill.
  EXPECT_FALSE(h.Obj("Claim_Staminas_Button_Loading_Image").ActiveSelf());
  EXPECT_FALSE(h.Obj("Claim_Staminas_Button_Text").ActiveSelf());
  EXPECT_EQ(SoundCount("Coin_Win_Sound"), 1);
  ASSERT_EQ(h.Toasts().size(), 1u);
  // The toast names the amount granted, 3, and not the new balance of 7.
  EXPECT_EQ(h.Toasts()[0], "successfylly credited 3 hearts");
}

TEST_F(RoundTest, FailedRefillGoesBackToTheOfferWithPlayStillBlocked) {
  h.Backend().SetBalance("ST", 0);
  OpenReady(3);
  h.Press("Guard_Play_Button");
  h.Backend().FailNext("AddCurrency", BackendErrorCode::ConnectionError);
  Dc().RunStaminaRefillSequence();
  h.AdvanceGame(1);
  // The granting page has no close button: left up, it would hold the screen for good.
  EXPECT_FALSE(h.Shown("Got_Stamina_Reward_Page"));
  EXPECT_TRUE(h.Shown("Stamina_Reward_Page"));
  EXPECT_FALSE(h.Obj("ClaimStaminasButton").Interactable());
  EXPECT_TRUE(h.Shown("Guard_Play_Button"));
  EXPECT_EQ(h.Text("staminaCountText"), "0");
  EXPECT_TRUE(h.Logged("IncrementStaminaVirtualCurrency failed: ConnectionError (2)"));
  // Nothing was credited, so the player must not be told that hearts arrived.
  EXPECT_TRUE(h.Toasts().empty());

  // The offer works again: a refill that goes through is claimed as usual.
  h.Rng().Queue(2);
  Dc().RunStaminaRefillSequence();
  h.AdvanceGame(1);
  ASSERT_TRUE(h.Obj("ClaimStaminasButton").Interactable());
  h.Press("ClaimStaminasButton");
  // The backend started at 0 and the failed attempt added nothing, so only the second refill's 2
  // is there to show.
  EXPECT_EQ(h.Text("staminaCountText"), "2");
  EXPECT_FALSE(h.Shown("Guard_Play_Button"));
}

TEST_F(RoundTest, StatisticsAreStoredEveryFrameAndDeletedAtOnce) {
  // The counts are stored before the screen opens, because it goes on from them: 7 wins become 8,
  // and 9 rounds become 10 and then 11.
  h.Store().SetInt("TotalWinCountSave", 7);
  h.Store().SetInt("TotalLoseCountSave", 2);
  h.Store().SetInt("TotalPlayedCountSave", 9);
  OpenReady(3);
  Round(Bet::Lo, 3);  // won
  h.Frames(1);        // stored by the frame after the judgement
  EXPECT_EQ(h.Store().GetInt("TotalWinCountSave"), 8);
  EXPECT_EQ(h.Store().GetInt("TotalPlayedCountSave"), 10);
  Round(Bet::Lo, 5);  // lost
  h.Frames(1);
  EXPECT_EQ(h.Store().GetInt("TotalLoseCountSave"), 3);
  EXPECT_EQ(h.Store().GetInt("TotalPlayedCountSave"), 11);

  Dc().DeleteStatisticsButton();
  // No frame runs between the deletion and this check, so the deletion itself must write the
  // store. The default of -1 tells a stored 0 from a missing key.
  for (const char* key : {"TotalWinCountSave", "TotalLoseCountSave", "TotalPlayedCountSave"})
    EXPECT_EQ(h.Store().GetInt(key, -1), 0) << key;
  // A store written behind the screen's back is overwritten by the next frame.
  h.Store().SetInt("TotalWinCountSave", 99);
  // The counters in memory are the ones that count: the frame writes their 0 over the 99 and
  // doesn't read the 99 back.
  h.Frames(1);
  EXPECT_EQ(h.Store().GetInt("TotalWinCountSave"), 0);
  EXPECT_EQ(Dc().totalWinCount, 0);
}

TEST_F(RoundTest, StaminaRewardPageHidesAndShowsTheDie) {
  OpenReady(3);
  h.Press("Open_Stamina_Reward_Page_Button");
  EXPECT_TRUE(h.Shown("Stamina_Reward_Page"));
  // Only the die's renderer is switched off while the page is up; the object stays reachable, and
  // closing the page must switch the renderer on again.
  EXPECT_FALSE(Die()->RendererEnabled());
  h.Press("Close_Stamina_Reward_Page_Button");
  EXPECT_FALSE(h.Shown("Stamina_Reward_Page"));
  EXPECT_TRUE(Die()->RendererEnabled());
}

}  // namespace
}  // namespace hilo::test

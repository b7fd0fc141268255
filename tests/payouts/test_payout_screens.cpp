// The payout page, the PayPal and Paytm screens: location buttons, prices by tier, balances and
// the balance gate in front of every amount.
#include "payout_fixture.h"
#include "payouts/payout_amount_screens.h"

namespace hilo::test {
namespace {

// Each test drives the payout screens through the app that H() exposes and checks which pages
// show, which texts they hold and which toasts appear. Make builds a fresh app, and OpenPayouts
// then opens the page with a given coin balance and, where it matters, a price tier. Loops over
// tiers, balances or exits call Make first so that no open page or toast carries over from the
// case before. Balances come from GetCombinedInfo replies, which the tests can hold back or fail.
TEST_F(PayoutTest, OpeningOffersOnlyTheWorldwideSideForEveryTier) {
  for (int32_t tier : {0, 1, 2, 3, 4, 7}) {
    Make();
    OpenPayouts(0, tier);
    SCOPED_TRACE(tier);
    EXPECT_TRUE(H().Shown("Payout_Page"));
    EXPECT_TRUE(H().Shown("Worldwide_Button"));
    EXPECT_FALSE(H().Shown("India_Button"));
    EXPECT_FALSE(H().Shown("Location_Select_Warning_Page"));
    EXPECT_FALSE(H().Shown("Worldwide_Payout_Page"));
    EXPECT_FALSE(H().Shown("India_Payout_Page"));
  }
  H().Press("Worldwide_Button");
  EXPECT_TRUE(H().Shown("Worldwide_Payout_Page"));
  EXPECT_FALSE(H().Shown("Payout_Page"));
  H().Call("IndiaButton");  // no control shows it; the handler still works
  EXPECT_TRUE(H().Shown("India_Payout_Page"));
}

// Only tiers 1 and 2 have prices of their own. Tiers 0, 4 and 7 must show the same four texts as
// tier 3, so a stored value outside 1 to 3 still gives a full price list.
TEST_F(PayoutTest, PaypalPricesFollowTheStoredTier) {
  struct Case {
    int32_t tier;
    std::array<const char*, 4> texts;
  } cases[] = {
      {1, {"2000", "6000", "9500", "19000"}},  {2, {"3000", "9000", "14500", "29000"}},
      {3, {"4000", "12000", "19500", "39000"}}, {4, {"4000", "12000", "19500", "39000"}},
      {0, {"4000", "12000", "19500", "39000"}}, {7, {"4000", "12000", "19500", "39000"}},
  };
  // The order here must match the texts in each case, since index i pairs them: for tier 2, i = 2
  // is the five-dollar label and expects 14500.
  const char* names[] = {"CoinRequiredForOneDollarPaypalPayoutText", "CoinRequiredForThreeDollarPaypalPayoutText",
                         "CoinRequiredForFiveDollarPaypalPayoutText", "CoinRequiredForTenDollarPaypalPayoutText"};
  for (const auto& c : cases) {
    Make();
    OpenPayouts(0, c.tier);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(H().Text(names[i]), c.texts[i]) << "tier " << c.tier << " " << names[i];
  }
}

// The gate is one fixed balance, not the price shown. At tier 3 the ten-dollar label reads 39000,
// yet 2000 coins already open its details page.
TEST_F(PayoutTest, BalanceGateOpensEveryAmountAtTwoThousandCoins) {
  const std::pair<const char*, const char*> amounts[] = {
      {"OneDollarPayoutButton", "One_Dollar_Receive_Payment_Details_Page"},
      {"ThreeDollarPayoutButton", "Three_Dollar_Receive_Payment_Details_Page"},
      {"FiveDollarPayoutButton", "Five_Dollar_Receive_Payment_Details_Page"},
      {"TenDollarPayoutButton", "Ten_Dollar_Receive_Payment_Details_Page"},
      {"FiftyRupeesPayoutButton", "Fifty_Rupees_Receive_Payment_Details_Page"},
      {"OneFiftyRupeesPayoutButton", "OneFifty_Rupees_Receive_Payment_Details_Page"},
      {"TwoFiftyRupeesPayoutButton", "TwoFifty_Rupees_Receive_Payment_Details_Page"}};
  // The two values sit on either side of the limit: 1999 is refused and 2000 is let through.
  for (int32_t coins : {1999, 2000}) {
    Make();
    OpenPayouts(coins, 3);
    EXPECT_EQ(H().Text("RemainingCoinsValueText"), std::to_string(coins));
    EXPECT_EQ(H().Text("Paytm_RemainingCoinsValueText"), std::to_string(coins));
    H().Press("Worldwide_Button");
    H().Call("IndiaButton");
    for (auto [button, page] : amounts) {
      H().Call(button);
      EXPECT_EQ(H().Obj(page).ActiveSelf(), coins >= 2000) << button << " with " << coins;
    }
    // Seven buttons were tried, so a refused balance leaves one toast for each, and an accepted
    // one leaves none.
    EXPECT_EQ(H().Toasts().size(), coins >= 2000 ? 0u : 7u);
    if (coins < 2000) {
      EXPECT_EQ(H().Toasts()[0], "You don't have enough coins to cashout.");
    }
  }
}

TEST_F(PayoutTest, AmountBeforeTheBalanceArrivesOrAfterAFailedReadShowsTheToast) {
  // The hold has to come before the screens open, because their balance read starts then.
  H().Backend().Hold("GetCombinedInfo");
  OpenPayouts(50000);
  H().Press("Worldwide_Button");
  H().Press("OneDollarPayoutButton");
  EXPECT_FALSE(H().Obj("One_Dollar_Receive_Payment_Details_Page").ActiveSelf());
  EXPECT_EQ(H().Toasts().size(), 1u);
  H().Backend().Release("GetCombinedInfo");
  // The released reply reaches the screen through the main loop, so a frame must run before the
  // next press can see 50000 coins.
  H().Frames(1);
  H().Press("OneDollarPayoutButton");
  EXPECT_TRUE(H().Shown("One_Dollar_Receive_Payment_Details_Page"));

  Make();
  H().Backend().FailAlways("GetCombinedInfo", BackendErrorCode::ServiceUnavailable);
  OpenPayouts(50000);
  EXPECT_TRUE(H().Logged("Get Player Combined Info Request Failed"));
  EXPECT_TRUE(H().Logged("ServiceUnavailable"));
  // A failed read leaves the balance at zero although the account holds 50000, so the gate stays
  // shut.
  EXPECT_EQ(H().Text("RemainingCoinsValueText"), "0");
  H().Press("Worldwide_Button");
  H().Press("TenDollarPayoutButton");
  EXPECT_FALSE(H().Obj("Ten_Dollar_Receive_Payment_Details_Page").ActiveSelf());
  EXPECT_EQ(H().Toasts(), std::vector<std::string>{"You don't have enough coins to cashout."});
}

TEST_F(PayoutTest, BalanceReadAsksForCurrenciesProfileAndAccountOfTheStoredPlayer) {
  OpenPayouts(0);
  auto reads = H().Backend().CallsOf("GetCombinedInfo");
  ASSERT_GE(reads.size(), 3u);  // home, PayPal and Paytm screens
  // The last two reads are taken as those of the payout screens. The check above also keeps size()
  // - 2 from wrapping below zero.
  for (size_t i = reads.size() - 2; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].request["playerId"], PlayerId());
    EXPECT_EQ(reads[i].request["getUserVirtualCurrency"], true);
    EXPECT_EQ(reads[i].request["getPlayerProfile"], true);
    EXPECT_EQ(reads[i].request["getUserAccountInfo"], true);
  }
}

TEST_F(PayoutTest, EveryWayOutLeadsHome) {
  // Two scripts share the handler name ClosePayoutSceneButton, so those entries carry the script
  // name to pick one.
  for (const char* way : {"ClosePayoutPageButton", "PaypalPayoutSceneScript.ClosePayoutSceneButton",
                          "PaytmPayoutSceneScript.ClosePayoutSceneButton", "ClosePaytmNoticePageButton",
                          "PaymentSuccessfulPageScript.OkButton"}) {
    Make();
    OpenPayouts(0);
    H().Call(way);
    EXPECT_EQ(H().Screen(), "HomeScene") << way;
  }
}

}  // namespace
}  // namespace hilo::test

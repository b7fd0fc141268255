// The affiliate offer: who is offered it, and the visit of the required length that pays it.
#include <string>

#include "offers/affiliate_offers_script.h"
#include "offers_fixture.h"

namespace hilo::test {
namespace {

// The address a link press must hand to the phone; the payment test compares it with the last
// device event.
const char* kLink = "https://partners.hilodice.example/offers/cashback-club?ref=hilodice";

// Each test scripts the country with Located before it opens the game screen, since the screen's
// own locator asks for it. Visit then expects the offer page to be open already.
class AffiliateOffer : public OffersTest {
 protected:
  // The locator on the game screen asks the tier finder's geolocation address.
  void Located(const std::string& code) {
    h.Http().SetResponse(h.Host().Svc().config.value("geolocationUrl", ""),
                         {200, nlohmann::json{{"country", "Somewhere"}, {"countryCode", code}}.dump(), ""});
  }
  // The offer's button is still hidden 3.4 s after the screen opens and is decided by 3.6 s, so
  // this stops just after that decision.
  void OpenAfterStart() {
    Open();
    h.AdvanceGame(3.6);
  }
  // Opens the link, stays away `seconds` of wall time, comes back; the check follows 4 s later.
  void Visit(double seconds) {
    // The press comes before the absence so that the time away counts for this visit; the last 4.1
    // s of game time carry the script just past its check.
    h.Press("Go_To_Affiliate_Offer_Link_Button");
    Away(seconds);
    h.AdvanceGame(4.1);
  }
};

TEST_F(AffiliateOffer, OnlyPlayersInTheUnitedStatesSeeIt) {
  struct Case {
    const char* code;
    bool shown;
  };
  // The code is matched exactly: lower-case "us" gets no offer, and neither does an empty answer.
  for (const Case& c : {Case{"US", true}, Case{"us", false}, Case{"IN", false}, Case{"", false}}) {
    SCOPED_TRACE(c.code);
    Located(c.code);
    h.Rt().OpenScreen("GameScene");
    h.Frames(1);
    h.AdvanceGame(3.4);
    EXPECT_FALSE(h.Shown("Open_Affiliate_Offers_Page_Button"));
    h.AdvanceGame(0.2);
    EXPECT_EQ(h.Shown("Open_Affiliate_Offers_Page_Button"), c.shown);
    if (c.shown) {
      EXPECT_EQ(h.Text("AffiliateOfferCoinRewardValueText1"), "+250");
      EXPECT_EQ(h.Text("AffiliateOfferCoinRewardValueText2"), "+250");
    }
  }
}

TEST_F(AffiliateOffer, ALinkOfNullIsNoOffer) {
  Located("US");
  // The override is the four-letter text "null", not a missing value, and is set before the screen
  // opens so that the script starts with it.
  h.Rt().SetSettingOverride("affiliateOfferLink", "null");  // as the operator's configuration would
  OpenAfterStart();
  EXPECT_EQ(h.Rt().Find<AffiliateOffersScript>()->affiliateOfferLink, "null");
  EXPECT_FALSE(h.Shown("Open_Affiliate_Offers_Page_Button"));
}

TEST_F(AffiliateOffer, AVisitOfTheRequiredLengthPays) {
  struct Case {
    double away;
    bool paid;
  };
  Located("US");
  int32_t coins = 0;
  // The limit of 30 s is inclusive and 29.9 is not rounded up. Balances carry over between cases,
  // so CO runs 0, 0, 250, 500 and AO, one for each payment, 0, 0, 1, 2.
  for (const Case& c : {Case{29, false}, Case{29.9, false}, Case{30, true}, Case{65, true}}) {
    SCOPED_TRACE(c.away);
    // A fresh screen for each case clears the failure page of the one before and brings back the
    // button that a payment hides.
    h.Rt().OpenScreen("GameScene");
    h.Frames(1);
    h.AdvanceGame(3.6);
    h.Press("Open_Affiliate_Offers_Page_Button");
    // Drops the sounds made so far, so that the check below hears only those from the visit on.
    h.Host().ClearSounds();
    Visit(c.away);
    h.Frames(3);
    if (c.paid) coins += 250;
    EXPECT_EQ(Balance("CO"), coins);
    EXPECT_EQ(Balance("AO"), coins / 250);
    EXPECT_EQ(h.Shown("Failed_To_Complete_Affiliate_Bonus_Steps_Page"), !c.paid);
    EXPECT_EQ(h.Shown("Affiliate_Offer_Page"), !c.paid);
    EXPECT_EQ(h.Shown("Open_Affiliate_Offers_Page_Button"), !c.paid);
    EXPECT_EQ(h.Obj("Go_To_Affiliate_Offer_Link_Button").Interactable(), !c.paid);
    EXPECT_FALSE(h.Shown("Affiliate_Please_Wait_Page"));
    if (c.paid) {
      EXPECT_EQ(h.Text("coinCountText"), std::to_string(coins));
      EXPECT_FALSE(h.Host().Sounds().empty());
    }
  }
  EXPECT_EQ(h.Host().Device().Events().back().kind, DeviceEvent::Kind::OpenUrl);
  EXPECT_EQ(h.Host().Device().Events().back().text, kLink);
  EXPECT_TRUE(h.Toasts().empty());
}

TEST_F(AffiliateOffer, ThePleaseWaitPageShowsHalfASecondAfterTheLinkOpens) {
  Located("US");
  OpenAfterStart();
  h.Press("Open_Affiliate_Offers_Page_Button");
  h.Press("Go_To_Affiliate_Offer_Link_Button");
  EXPECT_FALSE(h.Shown("Affiliate_Please_Wait_Page"));
  // Just past the half second, with the app still in front: the page does not wait for the player
  // to leave.
  h.AdvanceGame(0.55);
  EXPECT_TRUE(h.Shown("Affiliate_Please_Wait_Page"));
}

TEST_F(AffiliateOffer, NeverLeavingTheGameFailsAndTheLinkCanBeTriedAgain) {
  Located("US");
  OpenAfterStart();
  h.Press("Open_Affiliate_Offers_Page_Button");
  h.Press("Go_To_Affiliate_Offer_Link_Button");
  h.Host().MoveClock(std::chrono::seconds(120));  // time passes, but the app never went to the background
  h.AdvanceGame(4.1);
  EXPECT_TRUE(h.Shown("Failed_To_Complete_Affiliate_Bonus_Steps_Page"));
  h.Press("Hide_Failed_To_Complete_Affiliate_Bonus_Steps_Button");
  // The offer page is still open after the failure, so the link is pressed again directly. A
  // balance of exactly 250 shows that the first try paid nothing.
  Visit(31);
  h.Frames(3);
  EXPECT_EQ(Balance("CO"), 250);
}

TEST_F(AffiliateOffer, PaidBeforeShowsAgainAtTheNextVisitOfTheScreen) {
  Located("US");
  // Earlier payments counted in AO do not close this offer, unlike SO for the install offers.
  h.Backend().SetBalance("AO", 3);
  OpenAfterStart();
  EXPECT_TRUE(h.Shown("Open_Affiliate_Offers_Page_Button"));
}

TEST_F(AffiliateOffer, TheCancelPageAsksBeforeTheOfferCloses) {
  Located("US");
  OpenAfterStart();
  h.Press("Open_Affiliate_Offers_Page_Button");
  h.Press("Close_Affiliate_Offers_Page_Button");
  EXPECT_TRUE(h.Shown("Affiliate_Offer_Cancel_Page"));
  EXPECT_TRUE(h.Shown("Affiliate_Offer_Page"));
  h.Press("No_Hide_Affiliate_Offer_Cancel_Page_Button");
  EXPECT_FALSE(h.Shown("Affiliate_Offer_Cancel_Page"));
  // After a "No" the close button must ask again; only "Yes" takes the offer page away.
  h.Press("Close_Affiliate_Offers_Page_Button");
  h.Press("Yes_Cancel_Affiliate_Offer_Page_Button");
  EXPECT_FALSE(h.Shown("Affiliate_Offer_Page"));
}

}  // namespace
}  // namespace hilo::test

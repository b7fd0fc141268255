// The payment-details forms, every member through the member table: the checks and their texts,
// the submit rule, the purchase by tier, the form post and the result pages.
#include "payout_fixture.h"
#include "payouts/payout_post_outbox.h"
#include "support/temp_dir.h"

namespace hilo::test {
namespace {

using Members = std::vector<PaymentFormMember>;

Members OfKind(PaymentFormKind kind) {
  Members out;
  for (const auto& m : PaymentFormMembers())
    if (m.kind == kind) out.push_back(m);
  return out;
}

std::string WarningShown(PayoutTest& t, Harness& h, const PaymentFormMember& m) {
  (void)t;
  if (!h.Obj(std::string(m.objectPrefix) + "_Warning_Image").ActiveSelf()) return "";
  return h.Rt().Find<ReceivePaymentDetailsScript>(m.className)->warningText;
}

TEST_F(PayoutTest, TheTableHoldsTwelveFormsOfTwoKinds) {
  EXPECT_EQ(PaymentFormMembers().size(), 12u);
  EXPECT_EQ(OfKind(PaymentFormKind::Purchase).size(), 7u);
  EXPECT_EQ(OfKind(PaymentFormKind::LocalBalance).size(), 5u);
  OpenPayouts(0);
  for (const auto& m : PaymentFormMembers()) {
    auto& f = Form(m);
    EXPECT_EQ(&f.Member(), FindPaymentFormMember(m.className));
    EXPECT_FALSE(H().Obj(m.pageField).ActiveSelf()) << m.className;
    EXPECT_FALSE(FormObject(m, m.conformInput).Interactable()) << m.className;  // locked until the account passes
    EXPECT_FALSE(FormObject(m, "Payment_Successful_Page").ActiveSelf());
    EXPECT_FALSE(SubmitOpen(m));
  }
}

TEST_F(PayoutTest, FormStartTakesPlayerAndTimeOnce) {
  OpenPayouts(0);
  auto& f = Form(Member("OneDollarReceivePaymentDetailsScript"));
  EXPECT_EQ(f.playerId, PlayerId());
  EXPECT_FALSE(f.currentTime.empty());
  EXPECT_TRUE(H().Logged(f.currentTime));
  for (auto [secs, text] : {std::pair<int64_t, const char*>{1709845541, "3/7/2024 9:05:41 PM"},
                            {1709769600, "3/7/2024 12:00:00 AM"},
                            {1709812800, "3/7/2024 12:00:00 PM"},
                            {1735689599, "12/31/2024 11:59:59 PM"}})
    EXPECT_EQ(GeneralDateTimeText(secs), text);
}

TEST_F(PayoutTest, EveryCheckShowsItsOwnTextAndTick) {
  OpenPayouts(0);
  for (const auto& m : PaymentFormMembers()) {
    SCOPED_TRACE(m.className);
    ShowForm(m);
    const bool paypal = m.method == PayoutMethod::PayPal;
    // Name: 4 characters warn, 5 (spaces count) pass.
    Type(m, "fullNameInputField", "Jane");
    EXPECT_EQ(WarningShown(*this, H(), m), "'Full Name' atleast of five characters long.");
    EXPECT_FALSE(FormObject(m, "Tickmark_For_Full_Name_InputField").ActiveSelf());
    if (m.kind == PaymentFormKind::Purchase) {
      EXPECT_TRUE(FormObject(m, "Warning_Text").ActiveSelf());
      EXPECT_EQ(FormObject(m, "Warning_Text").Text(), "'Full Name' atleast of five characters long.");
    }
    Type(m, "fullNameInputField", "J Doe");
    EXPECT_EQ(WarningShown(*this, H(), m), "");
    EXPECT_TRUE(FormObject(m, "Tickmark_For_Full_Name_InputField").ActiveSelf());

    // Account: a bad one warns and keeps "Conform" locked; a good one unlocks it.
    Type(m, m.accountInput, paypal ? "not-an-address" : "12345");
    EXPECT_EQ(WarningShown(*this, H(), m), m.accountWarning);
    EXPECT_FALSE(FormObject(m, m.conformInput).Interactable());
    EXPECT_FALSE(FormObject(m, m.accountTick).ActiveSelf());
    const std::string good = paypal ? "jane.doe@example.com" : "98765 4321";  // ten characters, any kind
    Type(m, m.accountInput, good);
    EXPECT_EQ(WarningShown(*this, H(), m), "");
    EXPECT_TRUE(FormObject(m, m.conformInput).Interactable());
    EXPECT_TRUE(FormObject(m, m.accountTick).ActiveSelf());

    // Match: exact comparison.
    Type(m, m.conformInput, paypal ? "Jane.doe@example.com" : "9876543210");
    EXPECT_EQ(WarningShown(*this, H(), m), m.matchWarning);
    EXPECT_FALSE(FormObject(m, m.conformTick).ActiveSelf());
    Type(m, m.conformInput, good);
    EXPECT_EQ(WarningShown(*this, H(), m), "");
    EXPECT_TRUE(FormObject(m, m.conformTick).ActiveSelf());
  }
}

TEST_F(PayoutTest, WarningTextsAreExact) {
  // The texts as the player reads them, leading blanks included.
  EXPECT_STREQ(Member("OneDollarReceivePaymentDetailsScript").accountWarning, "Please enter valid 'PayPal Email Address'.");
  EXPECT_STREQ(Member("TenDollarReceivePaymentDetailsScript").matchWarning, " 'PayPal Email' & 'Conform' both must be match.");
  EXPECT_STREQ(Member("FiftyRupeesReceivePaymentDetailsScript").accountWarning, "Please enter valid 'Paytm Number'.");
  EXPECT_STREQ(Member("TwoFiftyRupeesReceivePaymentDetailsScript").matchWarning, " 'Paytm Number' & 'Conform' both must be match.");
  EXPECT_STREQ(Member("TwentyCentsReceivePaymentDetailsScript").accountWarning, "Please enter valid 'PayPal Email Address'.");
  EXPECT_STREQ(Member("TenRupeesReceivePaymentDetailsScript").accountWarning, "Please enter valid 'Paytm Mobile Number'.");
  EXPECT_STREQ(Member("TwentyFiveRupeesReceivePaymentDetailsScript").matchWarning,
               "'Paytm Mobile Number' & 'Conform Paytm Number' both must be match.");
  EXPECT_STREQ(Member("OneHundredRupeesReceivePaymentDetailsScript").matchWarning,
               "'Paytm Mobile Number' & 'Conform' both must be match.");
}

// The e-mail pattern decides only the "Conform" lock; the submit rule has its own tests.
TEST_F(PayoutTest, EmailPatternAndSubmitRule) {
  struct Case {
    const char* email;
    bool patternPasses;  // purchase forms' check
    bool plainPasses;    // local-balance forms' check
    bool submits;
  } cases[] = {
      {"a@b.com", true, false, false},                     // 7 characters: pattern yes, submit no
      {"JANE.DOE@EXAMPLE.COM", true, false, false},        // capital COM: pattern is caseless, ".com" is not
      {"jane.doe@example.com", true, true, true},
      {"jane_doe+x@mail.example.com", true, true, true},
      {"jane..doe@example.com", false, true, true},        // the rule does not run the pattern
      {"jane.doe@example.org", true, false, false},
      {"jane doe@example.com", false, true, true},
      {"@@@@@@@@@.com", false, true, true},
      {"jane.doe@-example.com", false, true, true},
  };
  OpenPayouts(0);
  const auto& purchase = Member("OneDollarReceivePaymentDetailsScript");
  const auto& local = Member("TwentyCentsReceivePaymentDetailsScript");
  ShowForm(purchase);
  ShowForm(local);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    Type(purchase, "paypalEmailInputField", c.email);
    EXPECT_EQ(FormObject(purchase, "conformInputField").Interactable(), c.patternPasses);
    EXPECT_TRUE(H().Logged(c.patternPasses ? "email valid" : "email invalid"));
    Type(local, "paypalEmailInputField", c.email);
    EXPECT_EQ(FormObject(local, "conformInputField").Interactable(), c.plainPasses);
    // The rule: name >= 5, "@", ends ".com", >= 13 characters, equal to "Conform". Set the
    // texts directly: the rule reads them whatever the checks said.
    FormObject(purchase, "fullNameInputField").SetText("Jane Doe");
    FormObject(purchase, "conformInputField").SetText(c.email);
    H().Frames(1);
    EXPECT_EQ(SubmitOpen(purchase), c.submits);
  }
  // A player cannot type into a locked "Conform": an address the pattern refuses stays unsubmittable.
  FormObject(purchase, "conformInputField").SetText("");
  Type(purchase, "paypalEmailInputField", "jane..doe@example.com");
  Type(purchase, "conformInputField", "jane..doe@example.com");
  EXPECT_EQ(FormObject(purchase, "conformInputField").Text(), "");
  EXPECT_FALSE(SubmitOpen(purchase));
  // Name too short, or "Conform" different, locks it again at the next frame.
  Type(purchase, "paypalEmailInputField", "jane.doe@example.com");
  Type(purchase, "conformInputField", "jane.doe@example.com");
  ASSERT_TRUE(SubmitOpen(purchase));
  Type(purchase, "fullNameInputField", "Jane");
  EXPECT_FALSE(SubmitOpen(purchase));
  Type(purchase, "fullNameInputField", "Jane Doe");
  Type(purchase, "conformInputField", "jane.doe@example.co");
  EXPECT_FALSE(SubmitOpen(purchase));
}

TEST_F(PayoutTest, PaytmSubmitRuleWantsExactlyTenCharacters) {
  OpenPayouts(0);
  const auto& m = Member("FiftyRupeesReceivePaymentDetailsScript");
  ShowForm(m);
  for (auto [number, submits] : {std::pair{"987654321", false}, {"9876543210", true}, {"98765432101", false},
                                 {"abcdefghij", true}, {"98765 4321", true}}) {
    Fill(m, "Jane Doe", number);
    EXPECT_EQ(SubmitOpen(m), submits) << number;
  }
}

// Every purchase form buys the item of the stored tier at its price; tier 4 pays the tier-3 price.
TEST_F(PayoutTest, PurchaseItemAndPriceByTier) {
  for (int32_t tier : {0, 1, 2, 3, 4, 7}) {
    Make();
    OpenPayouts(100000, tier);
    H().Backend().ClearCalls();
    for (const auto& m : OfKind(PaymentFormKind::Purchase)) {
      ShowForm(m);
      Fill(m);
      Submit(m);
      H().Frames(1);
    }
    auto buys = H().Backend().CallsOf("PurchaseCatalogItem");
    ASSERT_EQ(buys.size(), 7u) << tier;
    const int digit = tier >= 1 && tier <= 3 ? tier : 4;
    size_t i = 0;
    for (const auto& m : OfKind(PaymentFormKind::Purchase)) {
      SCOPED_TRACE(std::string(m.className) + " tier " + std::to_string(tier));
      EXPECT_EQ(buys[i].request["itemId"], std::string(m.itemPrefix) + " For Tier " + std::to_string(digit) + " Countries");
      EXPECT_EQ(buys[i].request["price"], m.prices[static_cast<size_t>(digit - 1)]);
      EXPECT_EQ(buys[i].request["currencyCode"], "CO");
      ++i;
    }
  }
  // The table's prices themselves.
  EXPECT_EQ(PayoutItemId(Member("OneDollarReceivePaymentDetailsScript"), 0), "1 USD For Tier 4 Countries");
  EXPECT_EQ(PayoutPrice(Member("OneDollarReceivePaymentDetailsScript"), 0), 4000);
  EXPECT_EQ(PayoutItemId(Member("FiftyRupeesReceivePaymentDetailsScript"), 0), "1 USD For Tier 4 Countries");
  EXPECT_EQ(PayoutPrice(Member("FiftyRupeesReceivePaymentDetailsScript"), 0), 3000);
  EXPECT_EQ(PayoutPrice(Member("TenDollarReceivePaymentDetailsScript"), 2), 29000);
  EXPECT_EQ(PayoutPrice(Member("TwoFiftyRupeesReceivePaymentDetailsScript"), 1), 9000);
}

TEST_F(PayoutTest, SuccessfulPurchasePostsTheDetailsInOrderWithTheSession) {
  for (const auto& m : OfKind(PaymentFormKind::Purchase)) {
    SCOPED_TRACE(m.className);
    Make();
    OpenPayouts(100000, 1);
    const bool paypal = m.method == PayoutMethod::PayPal;
    ShowForm(m);
    H().Backend().Hold("PurchaseCatalogItem");
    Fill(m, "Zoë O'Neil & Co", paypal ? "Zoe.ONeil@Example.com" : "98AB543210");
    Submit(m);
    EXPECT_TRUE(FormObject(m, "Please_Wait_Page").ActiveSelf());
    EXPECT_TRUE(Posts().empty());  // nothing before the purchase succeeded
    H().Backend().Release("PurchaseCatalogItem");
    H().Frames(1);
    EXPECT_TRUE(FormObject(m, "Payment_Successful_Page").ActiveSelf());
    EXPECT_FALSE(FormObject(m, "Payment_Failed_Page").ActiveSelf());
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].url, std::string("http://hilo.invalid") + (paypal ? "/PaypalPayout.php" : "/PaytmPayout.php"));
    const FormFields expected = {
        {"FullNameFieldValue", "Zoë O'Neil & Co"},
        {paypal ? "PaypalEmailFieldValue" : "PaytmNumberFieldValue", paypal ? "zoe.oneil@example.com" : "98ab543210"},
        {paypal ? "DollarAmountValue" : "RupeesAmountValue", m.amount},
        {"PlayfabIdValue", PlayerId()},
        {"UserCountryValue", "United States"},
        {"UserPayoutDateValue", Form(m).currentTime},
        {"GameNameValue", "Hi-Lo Dice"}};
    EXPECT_EQ(posts[0].fields, expected);
    EXPECT_EQ(posts[0].headers, (HttpHeaders{{"X-Session-Ticket", "double-session:" + PlayerId()}}));
    EXPECT_EQ(H().Backend().Balance("CO"), 100000 - m.prices[0]);
    // The please-wait page goes one second (game time) after the result.
    H().AdvanceGame(0.9);
    EXPECT_TRUE(FormObject(m, "Please_Wait_Page").ActiveSelf());
    H().AdvanceGame(0.2);
    EXPECT_FALSE(FormObject(m, "Please_Wait_Page").ActiveSelf());
    H().Press(std::string(m.objectPrefix) + "_Success_OkButton");
    EXPECT_EQ(H().Screen(), "HomeScene");
  }
}

TEST_F(PayoutTest, RefusedPurchaseShowsTheFailurePageAndPostsNothing) {
  const auto& m = Member("TenDollarReceivePaymentDetailsScript");
  OpenPayouts(5000, 1);  // past the gate, short of 19000
  ShowForm(m);
  Fill(m);
  Submit(m);
  H().Frames(1);
  EXPECT_TRUE(FormObject(m, "Payment_Failed_Page").ActiveSelf());
  EXPECT_FALSE(FormObject(m, "Payment_Successful_Page").ActiveSelf());
  EXPECT_TRUE(Posts().empty());
  EXPECT_TRUE(H().Logged("InsufficientFunds"));
  EXPECT_EQ(H().Backend().Balance("CO"), 5000);
  H().AdvanceGame(1.1);
  EXPECT_FALSE(FormObject(m, "Please_Wait_Page").ActiveSelf());
  // The player may dismiss it and submit again; a connection failure is met the same way.
  H().Press("TenDollar_Failed_OkButton");
  EXPECT_FALSE(FormObject(m, "Payment_Failed_Page").ActiveSelf());
  H().Backend().FailNext("PurchaseCatalogItem", BackendErrorCode::ConnectionError);
  H().Backend().SetBalance("CO", 50000);
  Submit(m);
  H().Frames(1);
  EXPECT_TRUE(FormObject(m, "Payment_Failed_Page").ActiveSelf());
  EXPECT_TRUE(H().Logged("ConnectionError"));
  EXPECT_TRUE(Posts().empty());
}

// The coins are spent once the purchase succeeded, so details the receiver did not take are kept
// on the phone and sent again when the home screen starts; what the receiver answers decides
// whether they are kept.
TEST_F(PayoutTest, APostTheReceiverDidNotTakeIsKeptAndSentAgainFromHome) {
  struct Case {
    const char* what;
    HttpResponse first;
    bool kept;
  };
  const Case cases[] = {
      {"server error", {500, "", ""}, true},
      {"unreachable", ScriptedHttpClient::Unreachable(), true},
      {"no session", {401, "NotAuthenticated", ""}, true},
      {"taken already", {409, "PayoutAlreadyRequested", ""}, false},
      {"refused", {400, "InvalidRequest", ""}, false},
      {"taken", {200, "", ""}, false},
  };
  const std::string url = "http://hilo.invalid/PaypalPayout.php";
  const auto& m = Member("OneDollarReceivePaymentDetailsScript");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make();
    OpenPayouts(3000, 1);
    H().Http().QueueResponse(url, c.first);
    H().Http().SetResponse(url, {200, "", ""});
    ShowForm(m);
    Fill(m);
    Submit(m);
    H().Frames(2);
    EXPECT_TRUE(FormObject(m, "Payment_Successful_Page").ActiveSelf());
    EXPECT_EQ(H().Backend().Balance("CO"), 1000);
    EXPECT_TRUE(H().Toasts().empty());
    ASSERT_EQ(Posts().size(), 1u);
    EXPECT_EQ(payout_outbox::Pending(H().Host().GetRuntime()), c.kept ? 1 : 0);

    H().Press("OneDollar_Success_OkButton");
    ASSERT_TRUE(H().ReachScreen("HomeScene"));
    H().Frames(2);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), c.kept ? 2u : 1u);
    if (c.kept) {
      EXPECT_EQ(posts[1].fields, posts[0].fields) << "the same details again";
    }
    EXPECT_EQ(payout_outbox::Pending(H().Host().GetRuntime()), 0);
  }
}

// A purchase answered after the player left the payout screen (the connection watch opened the
// no-connection screen, say) has spent the coins all the same: its details still go out. One
// refused after that leaves nothing behind.
TEST_F(PayoutTest, APurchaseAnsweredAfterTheScreenWasLeftStillSendsItsDetails) {
  const std::string url = "http://hilo.invalid/PaypalPayout.php";
  const auto& m = Member("OneDollarReceivePaymentDetailsScript");
  for (bool bought : {true, false}) {
    SCOPED_TRACE(bought ? "bought" : "refused");
    Make();
    OpenPayouts(bought ? 3000 : 2500, 2);  // tier 2: 3000 coins
    H().Http().SetResponse(url, {200, "", ""});
    ShowForm(m);
    Fill(m, "Jane Doe", "Jane.Doe@Example.com");
    H().Backend().Hold("PurchaseCatalogItem");
    Submit(m);
    H().Rt().OpenScreen("HomeScene");
    H().Frames(2);
    EXPECT_TRUE(Posts().empty()) << "nothing goes before the purchase is answered";
    H().Backend().Release("PurchaseCatalogItem");
    H().Frames(2);
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), bought ? 1u : 0u);
    if (bought) {
      EXPECT_EQ(posts[0].url, url);
      ASSERT_GE(posts[0].fields.size(), 4u);
      EXPECT_EQ(posts[0].fields[1], (std::pair<std::string, std::string>{"PaypalEmailFieldValue", "jane.doe@example.com"}));
      EXPECT_EQ(posts[0].fields[3], (std::pair<std::string, std::string>{"PlayfabIdValue", PlayerId()}));
    }
    EXPECT_EQ(payout_outbox::Pending(H().Host().GetRuntime()), 0);
  }
}

// A purchase that got no answer of its own (no connection, a timeout, a server fault) may have
// gone through: its details wait for the next start of the home screen, where the receiver takes
// them only for a purchase it knows. A refusal keeps nothing.
TEST_F(PayoutTest, APurchaseWithoutAnAnswerKeepsItsDetailsForTheReceiverToDecide) {
  struct Case {
    BackendErrorCode error;
    bool kept;
  };
  const std::string url = "http://hilo.invalid/PaypalPayout.php";
  const auto& m = Member("OneDollarReceivePaymentDetailsScript");
  for (const Case& c : {Case{BackendErrorCode::Timeout, true}, Case{BackendErrorCode::ConnectionError, true},
                        Case{BackendErrorCode::InternalServerError, true}, Case{BackendErrorCode::InsufficientFunds, false},
                        Case{BackendErrorCode::WrongPrice, false}}) {
    SCOPED_TRACE(std::string(BackendErrorName(c.error)));
    Make();
    OpenPayouts(3000, 1);
    H().Http().SetResponse(url, {200, "", ""});
    ShowForm(m);
    Fill(m);
    H().Backend().FailNext("PurchaseCatalogItem", c.error);
    Submit(m);
    H().Frames(2);
    EXPECT_TRUE(FormObject(m, "Payment_Failed_Page").ActiveSelf());
    EXPECT_TRUE(Posts().empty());
    EXPECT_EQ(payout_outbox::Pending(H().Host().GetRuntime()), c.kept ? 1 : 0);
    H().Rt().OpenScreen("HomeScene");
    H().Frames(2);
    EXPECT_EQ(Posts().size(), c.kept ? 1u : 0u);
  }
}

// Kept details wait for their own player: another account signed in on the phone does not send them.
TEST_F(PayoutTest, KeptDetailsAreSentOnlyForTheirOwnPlayer) {
  Runtime& s = H().Host().GetRuntime();
  payout_outbox::Send(s, "SOMEONE-ELSE", "http://hilo.invalid/PaypalPayout.php", {{"FullNameFieldValue", "Jane Doe"}});
  H().Frames(1);
  H().Http().ClearRequests();
  OpenPayouts(3000, 1);
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(payout_outbox::Pending(s), 1);
}

// What the outbox holds for a run is the game's own: a post that an ended game kept for an
// unanswered purchase, or sent without an answer, is sent by the next game on the same data,
// in the same process too.
TEST(PayoutOutbox, APostAGameLeftUnansweredIsSentByTheNextGameOnTheSameData) {
  const std::string url = "http://hilo.invalid/PaypalPayout.php";
  for (const bool keptForPurchase : {true, false}) {
    hilo::testing::TempDir dir;
    GameOptions o = DoubleOptions();
    o.dataDir = dir / "game";
    {
      Harness ended(o);
      ended.Http().Hold(true);
      if (keptForPurchase)
        payout_outbox::KeepUntilBought(ended.Rt(), "PLAYER", url, {{"FullNameFieldValue", "Jane Doe"}});
      else
        payout_outbox::Send(ended.Rt(), "PLAYER", url, {{"FullNameFieldValue", "Jane Doe"}});
    }
    Harness next(o);
    ASSERT_EQ(payout_outbox::Pending(next.Rt()), 1) << keptForPurchase;
    payout_outbox::Resend(next.Rt(), "PLAYER");
    next.Frames(1);
    int sent = 0;
    for (const auto& r : next.Http().Requests()) sent += r.method == "POST" && r.url == url;
    EXPECT_EQ(sent, 1) << keptForPurchase;
  }
}

TEST_F(PayoutTest, CloseKeepsWhatWasTyped) {
  const auto& m = Member("FiveDollarReceivePaymentDetailsScript");
  OpenPayouts(3000, 1);
  ShowForm(m);
  Fill(m);
  H().Call("FiveDollarReceivePaymentDetailsScript.CloseFiveDollarReceivePaymentDetailsPageButton");
  EXPECT_FALSE(H().Obj(m.pageField).ActiveSelf());
  EXPECT_EQ(FormObject(m, "fullNameInputField").Text(), "Jane Doe");
  EXPECT_TRUE(FormObject(m, "Tickmark_For_Confirm_InputField").ActiveSelf());
}

// A direct handler call cannot send invalid details past the locked button.
TEST_F(PayoutTest, LockedSubmitSendsNothing) {
  const auto& m = Member("OneDollarReceivePaymentDetailsScript");
  OpenPayouts(3000, 1);
  ShowForm(m);
  Type(m, "fullNameInputField", "Jo");
  H().Call("OneDollarReceivePaymentDetailsScript.SendOneDollarPaymentDetailsToPhpButton");
  EXPECT_EQ(H().Backend().CallCount("PurchaseCatalogItem"), 0u);
  EXPECT_FALSE(FormObject(m, "Please_Wait_Page").ActiveSelf());
}

// Without the game controller's local counter (this screen has none) the local-balance forms
// keep their info image up and never submit.
TEST_F(PayoutTest, LocalBalanceFormsWithoutACounterStayLocked) {
  OpenPayouts(100000, 1);
  for (const auto& m : OfKind(PaymentFormKind::LocalBalance)) {
    SCOPED_TRACE(m.className);
    ShowForm(m);
    Fill(m, "Jane Doe", m.method == PayoutMethod::PayPal ? "jane.doe@example.com" : "9876543210");
    EXPECT_TRUE(FormObject(m, "Info_Image").ActiveSelf());
    EXPECT_FALSE(SubmitOpen(m));
    EXPECT_EQ(WarningShown(*this, H(), m), "");
  }
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(H().Backend().CallCount("PurchaseCatalogItem"), 0u);
}

}  // namespace
}  // namespace hilo::test

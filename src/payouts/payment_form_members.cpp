/*
 * Builds the table of payment forms and answers lookups by class name and by country tier. Paypal
 * fills a complete record with the shared defaults, and the two Paytm builders start from it and
 * overwrite what differs. Purchase or Local then adds the values that belong to one kind of form.
 * MakeMembers combines these into the list, which is built on first use and never changed
 * afterwards. The tier functions turn a stored tier into an item id and a price, both through the
 * same digit, so the two cannot disagree.
 */
#include "payouts/payment_form_members.h"

namespace hilo {

namespace {

constexpr const char* kPaypalPath = "/PaypalPayout.php";
constexpr const char* kPaytmPath = "/PaytmPayout.php";
// These two are names of settings, not addresses. The record carries the name, and the address is
// looked up under it when it is needed.
constexpr const char* kBase = "payoutBaseUrl";
constexpr const char* kSecondBase = "secondPayoutBaseUrl";

constexpr const char* kEmailWarning = "Please enter valid 'PayPal Email Address'.";
constexpr const char* kEmailMatchWarning = " 'PayPal Email' & 'Conform' both must be match.";
constexpr const char* kNumberWarning = "Please enter valid 'Paytm Number'.";
constexpr const char* kNumberMatchWarning = " 'Paytm Number' & 'Conform' both must be match.";
constexpr const char* kMobileWarning = "Please enter valid 'Paytm Mobile Number'.";

PaymentFormMember Paypal(const char* cls, PaymentFormKind kind, const char* prefix, const char* page,
                         const char* amountField, const char* amount, const char* submit, const char* close,
                         const char* conformTick) {
  // The empty braces zero the whole record. That matters for itemPrefix, prices, threshold and
  // postsLocation, which this builder does not set: until Purchase or Local fills them they are
  // null, 0 and false.
  PaymentFormMember m{};
  m.className = cls;
  m.kind = kind;
  m.method = PayoutMethod::PayPal;
  m.objectPrefix = prefix;
  m.pageField = page;
  m.amountField = amountField;
  // The amount stays text, so "0.2" is carried exactly as written, with no rounding or number
  // formatting in between.
  m.amount = amount;
  m.submitHandler = submit;
  m.closeHandler = close;
  m.endpointPath = kPaypalPath;
  m.baseAddressSetting = kBase;
  m.accountInput = "paypalEmailInputField";
  m.conformInput = "conformInputField";
  m.accountTick = "Tickmark_Paypal_Email_InputField";
  // Passed in by the caller because the layouts spell this tick in different ways: "Conform" in
  // the one-dollar form and "Confirm" in the other PayPal forms. It cannot be derived from the
  // prefix.
  m.conformTick = conformTick;
  m.accountCheckHandler = "PaypalEmailValidation";
  m.matchCheckHandler = "PaypalEmailMatchingValidation";
  // PayPal purchase forms get the pattern check and PayPal local-balance forms the plain one. The
  // Paytm builders also pass through here, but they replace the result with the ten-character
  // check.
  m.accountCheck = kind == PaymentFormKind::Purchase ? AccountCheck::EmailPattern : AccountCheck::EmailPlain;
  m.accountWarning = kEmailWarning;
  m.matchWarning = kEmailMatchWarning;
  m.accountPostField = "PaypalEmailFieldValue";
  m.amountPostField = "DollarAmountValue";
  return m;
}

// Works on its own copy of the record and returns it, so it can wrap any builder that made a
// Purchase record. Prices are in tier order: index 0 is tier 1 and index 3 is tier 4.
PaymentFormMember Purchase(PaymentFormMember m, const char* itemPrefix, std::array<int32_t, 4> prices) {
  m.itemPrefix = itemPrefix;
  m.prices = prices;
  return m;
}

// The counterpart of Purchase for local-balance records. It leaves itemPrefix null and the prices
// at 0, so such a record has no item id.
PaymentFormMember Local(PaymentFormMember m, int32_t threshold, bool postsLocation) {
  m.threshold = threshold;
  m.postsLocation = postsLocation;
  return m;
}

// Starts from the PayPal record and replaces the method, path, account fields, checks, messages
// and post fields. Only the base address setting and the caller's own names carry over. A new
// account field added to Paypal has to be overwritten here and in PaytmLocal too, or these forms
// would show the PayPal value.
PaymentFormMember PaytmPurchase(const char* cls, const char* prefix, const char* page, const char* amountField,
                                const char* amount, const char* submit, const char* close) {
  PaymentFormMember m = Paypal(cls, PaymentFormKind::Purchase, prefix, page, amountField, amount, submit, close,
                               "Tickmark_For_Conform_Paytm_Number_InputField");
  m.method = PayoutMethod::Paytm;
  m.endpointPath = kPaytmPath;
  m.accountInput = "paytmNumberInputField";
  m.conformInput = "conformPaytmNumberInputField";
  m.accountTick = "Tickmark_Paytm_Number_InputField";
  m.accountCheckHandler = "paytmNumberValidation";
  m.matchCheckHandler = "paytmNumberMatchingValidation";
  m.accountCheck = AccountCheck::TenCharacters;
  m.accountWarning = kNumberWarning;
  m.matchWarning = kNumberMatchWarning;
  m.accountPostField = "PaytmNumberFieldValue";
  m.amountPostField = "RupeesAmountValue";
  return m;
}

// The match warning is a parameter because the forms do not share one text: the ten and
// twenty-five rupee forms use the same sentence, the hundred rupee form its own.
PaymentFormMember PaytmLocal(const char* cls, const char* prefix, const char* page, const char* amountField,
                             const char* amount, const char* submit, const char* close, const char* matchWarning) {
  PaymentFormMember m = Paypal(cls, PaymentFormKind::LocalBalance, prefix, page, amountField, amount, submit, close,
                               "Tickmark_For_Conform_InputField");
  m.method = PayoutMethod::Paytm;
  m.endpointPath = kPaytmPath;
  m.accountInput = "paytmMobileNumberInputField";
  m.conformInput = "conformInputField";
  m.accountTick = "Tickmark_Paytm_Mobile_Number_InputField";
  m.accountCheckHandler = "PaytmMobileNumberValidation";
  m.matchCheckHandler = "PaytmMobileNumberMatchingValidation";
  m.accountCheck = AccountCheck::TenCharacters;
  m.accountWarning = kMobileWarning;
  m.matchWarning = matchWarning;
  m.accountPostField = "PaytmMobileNumberFieldValue";
  m.amountPostField = "RupeesAmountValue";
  return m;
}

std::vector<PaymentFormMember> MakeMembers() {
  using K = PaymentFormKind;
  std::vector<PaymentFormMember> m;
  // The prefix and the prices work together: for stored tier 2 this form gives "1 USD For Tier 2
  // Countries" at 3000 coins. Tiers 3 and 4 cost the same in every purchase form but keep separate
  // item ids. The four PayPal price rows are repeated in PaypalPricesForTier, which feeds the
  // amount screen, so both places must change together.
  m.push_back(Purchase(Paypal("OneDollarReceivePaymentDetailsScript", K::Purchase, "OneDollar",
                              "One_Dollar_Receive_Payment_Details_Page", "oneDollarAmount", "1",
                              "SendOneDollarPaymentDetailsToPhpButton", "CloseOneDollarReceivePaymentDetailsPageButton",
                              "Tickmark_For_Conform_InputField"),
                       "1 USD", {2000, 3000, 4000, 4000}));
  m.push_back(Purchase(Paypal("ThreeDollarReceivePaymentDetailsScript", K::Purchase, "ThreeDollar",
                              "Three_Dollar_Receive_Payment_Details_Page", "threeDollarAmount", "3",
                              "SendThreeDollarPaymentDetailsToPhpButton",
                              "CloseThreeDollarReceivePaymentDetailsPageButton", "Tickmark_For_Confirm_InputField"),
                       "3 USD", {6000, 9000, 12000, 12000}));
  m.push_back(Purchase(Paypal("FiveDollarReceivePaymentDetailsScript", K::Purchase, "FiveDollar",
                              "Five_Dollar_Receive_Payment_Details_Page", "fiveDollarAmount", "5",
                              "SendFiveDollarPaymentDetailsToPhpButton", "CloseFiveDollarReceivePaymentDetailsPageButton",
                              "Tickmark_For_Confirm_InputField"),
                       "5 USD", {9500, 14500, 19500, 19500}));
  m.push_back(Purchase(Paypal("TenDollarReceivePaymentDetailsScript", K::Purchase, "TenDollar",
                              "Ten_Dollar_Receive_Payment_Details_Page", "tenDollarAmount", "10",
                              "SendTenDollarPaymentDetailsToPhpButton", "CloseTenDollarReceivePaymentDetailsPageButton",
                              "Tickmark_For_Confirm_InputField"),
                       "10 USD", {19000, 29000, 39000, 39000}));
  // The rupee forms reuse the dollar prefixes with their own prices, so an item id does not settle
  // the price: tier 2 is 2500 here and 3000 in the one-dollar form. Handler names are written out
  // in full because they do not follow from the prefix; these two have a lower-case "fifty".
  m.push_back(Purchase(PaytmPurchase("FiftyRupeesReceivePaymentDetailsScript", "FiftyRupees",
                                     "Fifty_Rupees_Receive_Payment_Details_Page", "fiftyRupeesAmount", "50",
                                     "SendfiftyRupeesPaymentDetailsToPhpButton",
                                     "ClosefiftyRupeesReceivePaymentDetailsPageButton"),
                       "1 USD", {2000, 2500, 3000, 3000}));
  m.push_back(Purchase(PaytmPurchase("OneFiftyRupeesReceivePaymentDetailsScript", "OneFiftyRupees",
                                     "OneFifty_Rupees_Receive_Payment_Details_Page", "oneFiftyRupeesAmount", "150",
                                     "SendOneFiftyRupeesPaymentDetailsToPhpButton",
                                     "CloseOneFiftyRupeesReceivePaymentDetailsPageButton"),
                       "3 USD", {5500, 7000, 8500, 8500}));
  m.push_back(Purchase(PaytmPurchase("TwoFiftyRupeesReceivePaymentDetailsScript", "TwoFiftyRupees",
                                     "TwoFifty_Rupees_Receive_Payment_Details_Page", "twoFiftyRupeesAmount", "250",
                                     "SendTwofiftyRupeesPaymentDetailsToPhpButton",
                                     "CloseTwoFiftyRupeesReceivePaymentDetailsPageButton"),
                       "5 USD", {9000, 11500, 14000, 14000}));

  // From here on the forms carry a coin threshold instead of prices: 500 for this one, 1200 for
  // the half dollar. The ten and twenty-five rupee forms use the same pair of thresholds.
  m.push_back(Local(Paypal("TwentyCentsReceivePaymentDetailsScript", K::LocalBalance, "TwentyCents",
                           "Twenty_Cents_Receive_Payment_Details_Page", "twentyCentsAmount", "0.2",
                           "SendTwentyCentsPaymentDetailsToPhpButton", "CloseTwentyCentsReceivePaymentDetailsPageButton",
                           "Tickmark_For_Confirm_InputField"),
                    500, true));
  m.push_back(Local(Paypal("HalfDollarReceivePaymentDetailsScript", K::LocalBalance, "HalfDollar",
                           "Half_Dollar_Receive_Payment_Details_Page", "halfDollarAmount", "0.5",
                           "SendHalfDollarPaymentDetailsToPhpButton", "CloseHalfDollarReceivePaymentDetailsPageButton",
                           "Tickmark_For_Confirm_InputField"),
                    1200, true));
  const char* mobileMatch = "'Paytm Mobile Number' & 'Conform Paytm Number' both must be match.";
  m.push_back(Local(PaytmLocal("TenRupeesReceivePaymentDetailsScript", "TenRupees",
                               "Ten_Rupees_Receive_Payment_Details_Page", "tenRupeesAmount", "10",
                               "SendTenRupeesPaymentDetailsToPhpButton", "CloseTenRupeesReceivePaymentDetailsPageButton",
                               mobileMatch),
                    500, true));
  m.push_back(Local(PaytmLocal("TwentyFiveRupeesReceivePaymentDetailsScript", "TwentyFiveRupees",
                               "TwentyFive_Rupees_Receive_Payment_Details_Page", "twentyFiveRupeesAmount", "25",
                               "SendTwentyFiveRupeesPaymentDetailsToPhpButton",
                               "CloseTwentyFiveRupeesReceivePaymentDetailsPageButton", mobileMatch),
                    1200, true));
  // Kept in a variable because one more field has to change after the builders are done. It is the
  // only record with the second base address setting and the only local-balance form that does not
  // post the location.
  PaymentFormMember hundred =
      Local(PaytmLocal("OneHundredRupeesReceivePaymentDetailsScript", "OneHundredRupees",
                       "OneHundred_Rupees_Receive_Payment_Details_Page", "oneHundredRupeesAmount", "100",
                       "SendOneHundredRupeesPaymentDetailsToPhpButton",
                       "CloseOneHundredRupeesReceivePaymentDetailsPageButton",
                       "'Paytm Mobile Number' & 'Conform' both must be match."),
            2200, false);
  hundred.baseAddressSetting = kSecondBase;
  m.push_back(hundred);
  return m;
}

}  // namespace

// A function-local static is built once, on the first call, even when several threads call at the
// same time. The list is constant after that, so references and pointers into it stay valid while
// the program runs.
const std::vector<PaymentFormMember>& PaymentFormMembers() {
  static const std::vector<PaymentFormMember> members = MakeMembers();
  return members;
}

// Compares the text of the names, case included, and returns the first match. The pointer leads
// into the shared list and must not be deleted; an unknown name gives null, which the caller has
// to test for.
const PaymentFormMember* FindPaymentFormMember(const std::string& className) {
  for (const auto& m : PaymentFormMembers())
    if (className == m.className) return &m;
  return nullptr;
}

// Any input ends in 1 to 4: 2 stays 2, while 0, -1 and 7 become 4. PayoutPrice depends on this
// range for its array index.
int PayoutTierDigit(int32_t storedTier) { return storedTier >= 1 && storedTier <= 3 ? storedTier : 4; }

// Needs a purchase record: itemPrefix is null in local-balance records, and building a std::string
// from null is undefined.
std::string PayoutItemId(const PaymentFormMember& member, int32_t storedTier) {
  return std::string(member.itemPrefix) + " For Tier " + std::to_string(PayoutTierDigit(storedTier)) + " Countries";
}

// Tier 2 reads index 1, and a stored 0 becomes digit 4 and reads index 3. For a local-balance
// record the result is 0, as its prices were never set.
int32_t PayoutPrice(const PaymentFormMember& member, int32_t storedTier) {
  return member.prices[static_cast<size_t>(PayoutTierDigit(storedTier) - 1)];
}

// Everything except PayPal is named "Paytm", so a third method would need its own case here.
const char* PayoutMethodName(PayoutMethod method) { return method == PayoutMethod::PayPal ? "PayPal" : "Paytm"; }

}  // namespace hilo

/*
 * Builds one table with a row for each payment form and answers lookups and tier questions about
 * those rows. Each Form literal in MakeMembers holds what sets that form apart, and Member adds
 * the fields its method and kind share. The table is built on the first call of PaymentFormMembers
 * and is constant from then on, so a pointer from FindPaymentFormMember stays good for the rest of
 * the run. Item id and price both go through PayoutTierDigit, which keeps them on the same tier
 * for one stored value.
 */
#include "payouts/payment_form_members.h"

namespace hilo {

namespace {

constexpr const char* kPaypalPath = "/PaypalPayout.php";
constexpr const char* kPaytmPath = "/PaytmPayout.php";
// These are names of settings, not addresses. Rows take the first name by default; only
// OneHundredRupees names the second.
constexpr const char* kBase = "payoutBaseUrl";
constexpr const char* kSecondBase = "secondPayoutBaseUrl";

constexpr const char* kEmailWarning = "Please enter valid 'PayPal Email Address'.";
constexpr const char* kEmailMatchWarning = " 'PayPal Email' & 'Conform' both must be match.";
// Paytm has two pairs of texts: purchase forms use the 'Paytm Number' pair, local-balance forms
// the 'Paytm Mobile Number' pair. PayPal forms of both kinds share the e-mail pair.
constexpr const char* kNumberWarning = "Please enter valid 'Paytm Number'.";
constexpr const char* kNumberMatchWarning = " 'Paytm Number' & 'Conform' both must be match.";
constexpr const char* kMobileWarning = "Please enter valid 'Paytm Mobile Number'.";
constexpr const char* kMobileMatchWarning = "'Paytm Mobile Number' & 'Conform Paytm Number' both must be match.";

// What tells a form from the others of its method and kind.
struct Form {
  // The key that FindPaymentFormMember compares. It must be unique among the rows, because the
  // first match wins.
  const char* className;
  const char* objectPrefix;
  const char* page;
  const char* amountField;
  // Text rather than a number, so values such as "0.2" need no formatting before they are posted.
  const char* amount;
  const char* submit;
  const char* close;
  // Given per form because the names differ even within one method and kind: OneDollar has
  // "Conform" in it where ThreeDollar has "Confirm". It can't move into the shared branches of
  // Member.
  const char* conformTick;
  const char* matchWarning = nullptr;  // null: the method's and kind's own
  // Purchase forms.
  const char* itemPrefix = nullptr;
  // In tier order, index 0 for tier 1. Local-balance rows leave it all zero, so a price read from
  // such a row is 0 and not an error.
  std::array<int32_t, 4> prices{};
  // Local-balance forms.
  int32_t threshold = 0;
  bool postsLocation = false;
  const char* baseAddressSetting = kBase;
};

// Copies the form's own values, then fills the rest by method and kind. PayPal is one branch
// because its two kinds differ only in the account check, while Paytm splits by kind because its
// object names, handlers, warnings and post field differ. The row keeps the pointers it finds in
// the Form, so they must point to texts that live as long as the program, as string literals do.
PaymentFormMember Member(PayoutMethod method, PaymentFormKind kind, const Form& f) {
  // The braces set every field to null or zero first, so a field not assigned below never holds an
  // indeterminate value.
  PaymentFormMember m{};
  m.className = f.className;
  m.kind = kind;
  m.method = method;
  m.objectPrefix = f.objectPrefix;
  m.pageField = f.page;
  m.amountField = f.amountField;
  m.amount = f.amount;
  m.submitHandler = f.submit;
  m.closeHandler = f.close;
  m.itemPrefix = f.itemPrefix;
  m.prices = f.prices;
  m.threshold = f.threshold;
  m.postsLocation = f.postsLocation;
  m.baseAddressSetting = f.baseAddressSetting;
  m.conformTick = f.conformTick;
  if (method == PayoutMethod::PayPal) {
    m.endpointPath = kPaypalPath;
    m.accountInput = "paypalEmailInputField";
    m.conformInput = "conformInputField";
    m.accountTick = "Tickmark_Paypal_Email_InputField";
    m.accountCheckHandler = "PaypalEmailValidation";
    m.matchCheckHandler = "PaypalEmailMatchingValidation";
    // The one place where the PayPal kinds part: FiveDollar gets EmailPattern and HalfDollar gets
    // EmailPlain, with the same inputs, ticks and warnings.
    m.accountCheck = kind == PaymentFormKind::Purchase ? AccountCheck::EmailPattern : AccountCheck::EmailPlain;
    m.accountWarning = kEmailWarning;
    m.matchWarning = kEmailMatchWarning;
    m.accountPostField = "PaypalEmailFieldValue";
    // The name of the posted amount field carries the currency: dollars here, rupees in both Paytm
    // branches.
    m.amountPostField = "DollarAmountValue";
  } else if (kind == PaymentFormKind::Purchase) {
    m.endpointPath = kPaytmPath;
    m.accountInput = "paytmNumberInputField";
    m.conformInput = "conformPaytmNumberInputField";
    m.accountTick = "Tickmark_Paytm_Number_InputField";
    // This handler and the next start with a lower-case letter, unlike those of the other
    // branches, so the names can't be shared between the Paytm kinds.
    m.accountCheckHandler = "paytmNumberValidation";
    m.matchCheckHandler = "paytmNumberMatchingValidation";
    m.accountCheck = AccountCheck::TenCharacters;
    m.accountWarning = kNumberWarning;
    m.matchWarning = kNumberMatchWarning;
    m.accountPostField = "PaytmNumberFieldValue";
    m.amountPostField = "RupeesAmountValue";
  } else {
    // With two methods and two kinds, only Paytm local-balance forms get here. A new PayoutMethod
    // value would fall into one of the two Paytm branches without any error, so it needs a branch
    // of its own.
    m.endpointPath = kPaytmPath;
    m.accountInput = "paytmMobileNumberInputField";
    m.conformInput = "conformInputField";
    m.accountTick = "Tickmark_Paytm_Mobile_Number_InputField";
    m.accountCheckHandler = "PaytmMobileNumberValidation";
    m.matchCheckHandler = "PaytmMobileNumberMatchingValidation";
    m.accountCheck = AccountCheck::TenCharacters;
    m.accountWarning = kMobileWarning;
    m.matchWarning = kMobileMatchWarning;
    m.accountPostField = "PaytmMobileNumberFieldValue";
    m.amountPostField = "RupeesAmountValue";
  }
  // Has to follow the branches, which have just set the default. Only OneHundredRupees brings its
  // own text, with 'Conform' where the shared one has 'Conform Paytm Number'.
  if (f.matchWarning) m.matchWarning = f.matchWarning;
  return m;
}

// Lists the seven purchase rows, then the five local-balance rows. The designated initialisers
// must keep the order in which Form declares its fields, and a field left out keeps its default.
// The PayPal purchase prices are the columns of PaypalPricesForTier: 2000, 3000, 4000 for 1 USD
// are the first entries of its three rows. Change both together, or the amounts screen shows a
// different price than the form holds.
std::vector<PaymentFormMember> MakeMembers() {
  constexpr auto PayPal = PayoutMethod::PayPal;
  constexpr auto Paytm = PayoutMethod::Paytm;
  constexpr auto Purchase = PaymentFormKind::Purchase;
  constexpr auto Local = PaymentFormKind::LocalBalance;
  // Paytm purchase rows use the same "USD" item prefixes as PayPal rows but have their own prices.
  // At tier 2, OneDollar and FiftyRupees both give "1 USD For Tier 2 Countries", at 3000 and 2500
  // coins, so an item id alone does not tell the method.
  return {
      Member(PayPal, Purchase,
             {.className = "OneDollarReceivePaymentDetailsScript",
              .objectPrefix = "OneDollar",
              .page = "One_Dollar_Receive_Payment_Details_Page",
              .amountField = "oneDollarAmount",
              .amount = "1",
              .submit = "SendOneDollarPaymentDetailsToPhpButton",
              .close = "CloseOneDollarReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Conform_InputField",
              .itemPrefix = "1 USD",
              .prices = {2000, 3000, 4000, 4000}}),
      Member(PayPal, Purchase,
             {.className = "ThreeDollarReceivePaymentDetailsScript",
              .objectPrefix = "ThreeDollar",
              .page = "Three_Dollar_Receive_Payment_Details_Page",
              .amountField = "threeDollarAmount",
              .amount = "3",
              .submit = "SendThreeDollarPaymentDetailsToPhpButton",
              .close = "CloseThreeDollarReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Confirm_InputField",
              .itemPrefix = "3 USD",
              .prices = {6000, 9000, 12000, 12000}}),
      Member(PayPal, Purchase,
             {.className = "FiveDollarReceivePaymentDetailsScript",
              .objectPrefix = "FiveDollar",
              .page = "Five_Dollar_Receive_Payment_Details_Page",
              .amountField = "fiveDollarAmount",
              .amount = "5",
              .submit = "SendFiveDollarPaymentDetailsToPhpButton",
              .close = "CloseFiveDollarReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Confirm_InputField",
              .itemPrefix = "5 USD",
              .prices = {9500, 14500, 19500, 19500}}),
      Member(PayPal, Purchase,
             {.className = "TenDollarReceivePaymentDetailsScript",
              .objectPrefix = "TenDollar",
              .page = "Ten_Dollar_Receive_Payment_Details_Page",
              .amountField = "tenDollarAmount",
              .amount = "10",
              .submit = "SendTenDollarPaymentDetailsToPhpButton",
              .close = "CloseTenDollarReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Confirm_InputField",
              .itemPrefix = "10 USD",
              .prices = {19000, 29000, 39000, 39000}}),
      Member(Paytm, Purchase,
             {.className = "FiftyRupeesReceivePaymentDetailsScript",
              .objectPrefix = "FiftyRupees",
              .page = "Fifty_Rupees_Receive_Payment_Details_Page",
              .amountField = "fiftyRupeesAmount",
              .amount = "50",
              .submit = "SendfiftyRupeesPaymentDetailsToPhpButton",
              .close = "ClosefiftyRupeesReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Conform_Paytm_Number_InputField",
              .itemPrefix = "1 USD",
              .prices = {2000, 2500, 3000, 3000}}),
      Member(Paytm, Purchase,
             {.className = "OneFiftyRupeesReceivePaymentDetailsScript",
              .objectPrefix = "OneFiftyRupees",
              .page = "OneFifty_Rupees_Receive_Payment_Details_Page",
              .amountField = "oneFiftyRupeesAmount",
              .amount = "150",
              .submit = "SendOneFiftyRupeesPaymentDetailsToPhpButton",
              .close = "CloseOneFiftyRupeesReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Conform_Paytm_Number_InputField",
              .itemPrefix = "3 USD",
              .prices = {5500, 7000, 8500, 8500}}),
      Member(Paytm, Purchase,
             {.className = "TwoFiftyRupeesReceivePaymentDetailsScript",
              .objectPrefix = "TwoFiftyRupees",
              .page = "TwoFifty_Rupees_Receive_Payment_Details_Page",
              .amountField = "twoFiftyRupeesAmount",
              .amount = "250",
              .submit = "SendTwofiftyRupeesPaymentDetailsToPhpButton",
              .close = "CloseTwoFiftyRupeesReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Conform_Paytm_Number_InputField",
              .itemPrefix = "5 USD",
              .prices = {9000, 11500, 14000, 14000}}),

      Member(PayPal, Local,
             {.className = "TwentyCentsReceivePaymentDetailsScript",
              .objectPrefix = "TwentyCents",
              .page = "Twenty_Cents_Receive_Payment_Details_Page",
              .amountField = "twentyCentsAmount",
              .amount = "0.2",
              .submit = "SendTwentyCentsPaymentDetailsToPhpButton",
              .close = "CloseTwentyCentsReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Confirm_InputField",
              .threshold = 500,
              .postsLocation = true}),
      Member(PayPal, Local,
             {.className = "HalfDollarReceivePaymentDetailsScript",
              .objectPrefix = "HalfDollar",
              .page = "Half_Dollar_Receive_Payment_Details_Page",
              .amountField = "halfDollarAmount",
              .amount = "0.5",
              .submit = "SendHalfDollarPaymentDetailsToPhpButton",
              .close = "CloseHalfDollarReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Confirm_InputField",
              .threshold = 1200,
              .postsLocation = true}),
      Member(Paytm, Local,
             {.className = "TenRupeesReceivePaymentDetailsScript",
              .objectPrefix = "TenRupees",
              .page = "Ten_Rupees_Receive_Payment_Details_Page",
              .amountField = "tenRupeesAmount",
              .amount = "10",
              .submit = "SendTenRupeesPaymentDetailsToPhpButton",
              .close = "CloseTenRupeesReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Conform_InputField",
              .threshold = 500,
              .postsLocation = true}),
      Member(Paytm, Local,
             {.className = "TwentyFiveRupeesReceivePaymentDetailsScript",
              .objectPrefix = "TwentyFiveRupees",
              .page = "TwentyFive_Rupees_Receive_Payment_Details_Page",
              .amountField = "twentyFiveRupeesAmount",
              .amount = "25",
              .submit = "SendTwentyFiveRupeesPaymentDetailsToPhpButton",
              .close = "CloseTwentyFiveRupeesReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Conform_InputField",
              .threshold = 1200,
              .postsLocation = true}),
      Member(Paytm, Local,
             {.className = "OneHundredRupeesReceivePaymentDetailsScript",
              .objectPrefix = "OneHundredRupees",
              .page = "OneHundred_Rupees_Receive_Payment_Details_Page",
              .amountField = "oneHundredRupeesAmount",
              .amount = "100",
              .submit = "SendOneHundredRupeesPaymentDetailsToPhpButton",
              .close = "CloseOneHundredRupeesReceivePaymentDetailsPageButton",
              .conformTick = "Tickmark_For_Conform_InputField",
              .matchWarning = "'Paytm Mobile Number' & 'Conform' both must be match.",
              .threshold = 2200,
              .postsLocation = false,
              .baseAddressSetting = kSecondBase}),
  };
}

}  // namespace

// The local static is initialised once, on the first call, even if several threads make that call
// together. Callers get a const reference and can't alter the rows.
const std::vector<PaymentFormMember>& PaymentFormMembers() {
  static const std::vector<PaymentFormMember> members = MakeMembers();
  return members;
}

// Scans the rows in order and compares the whole name, case included. Returns null when no row has
// that name, so callers must check. The result points into the static table and must not be
// deleted.
const PaymentFormMember* FindPaymentFormMember(const std::string& className) {
  for (const auto& m : PaymentFormMembers())
    if (className == m.className) return &m;
  return nullptr;
}

// Folds every stored value into 1..4: 2 stays 2, while 0, -1 and 7 all become 4. PayoutPrice
// relies on this range for its index.
int PayoutTierDigit(int32_t storedTier) { return storedTier >= 1 && storedTier <= 3 ? storedTier : 4; }

// For purchase rows only: itemPrefix is null on local-balance rows, and a std::string must not be
// built from null. FiveDollar with stored tier 0 gives "5 USD For Tier 4 Countries".
std::string PayoutItemId(const PaymentFormMember& member, int32_t storedTier) {
  return std::string(member.itemPrefix) + " For Tier " + std::to_string(PayoutTierDigit(storedTier)) + " Countries";
}

// The digit minus one is the index, and operator[] does not check it, so the 1..4 range matters.
// For FiveDollar, stored tier 2 reads index 1, 14500, and stored tier 0 reads index 3, 19500.
int32_t PayoutPrice(const PaymentFormMember& member, int32_t storedTier) {
  return member.prices[static_cast<size_t>(PayoutTierDigit(storedTier) - 1)];
}

// Every value other than PayPal yields "Paytm", so a new method needs its own case here.
const char* PayoutMethodName(PayoutMethod method) { return method == PayoutMethod::PayPal ? "PayPal" : "Paytm"; }

}  // namespace hilo

/*
 * Runs a payment form from typing to posting, with a table entry (`member_`) supplying its object
 * names, rules and amounts. Field checks show a warning and tick marks, while SubmitCondition
 * recomputes the full rule every frame to lock or unlock the submit button. A purchase form stores
 * its details in the outbox, buys the payout item, and lets the answer release, hold or drop them.
 * A local-balance form lowers the local counter and sends at once. OnCreated must run first,
 * because the other methods read `member_`.
 */
#include "payouts/receive_payment_details_script.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "hub/country_lookup.h"
#include "hub/local_coin_count.h"
#include "payouts/payout_post_outbox.h"
#include "payouts/user_location_script.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/currency_codes.h"

namespace hilo {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // `tail`.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string LowerAscii(std::string s) {
  // Only bytes A to Z change, so the bytes of multi-byte UTF-8 characters pass through intact.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

std::string FloatText(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating null, so the text ends at `r.ptr`. It ignores the locale: 12.5
  // gives "12.5" with a point everywhere.
  return std::string(buf, r.ptr);
}

// Failures that say nothing of the purchase itself: it may have gone through all the same.
bool OutcomeUnknown(const BackendError& e) {
  // A code not listed here counts as a definite refusal, and the purchase's failure callback then
  // drops the kept details. A new code that leaves the outcome open has to be added to this list.
  switch (e.code) {
    case BackendErrorCode::Unknown:
    case BackendErrorCode::ConnectionError:
    case BackendErrorCode::Timeout:
    case BackendErrorCode::ServiceUnavailable:
    case BackendErrorCode::InternalServerError: return true;
    default: return false;
  }
}

// Characters of a UTF-8 text (code points), as the length checks count them.
size_t CharacterCount(const std::string& text) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. A two-byte character 0xC3
  // 0xA9 counts once: 0xC3 & 0xC0 is 0xC0, 0xA9 & 0xC0 is 0x80.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string GeneralDateTimeText(int64_t localSeconds) {
  using namespace std::chrono;
  // The value is already shifted to local time. It is held as sys_seconds just for the calendar
  // arithmetic, and no zone conversion follows.
  const sys_seconds t{seconds(localSeconds)};
  // floor, unlike a truncating cast, keeps the time of day non-negative before 1970: second -1
  // falls on the previous day at 23:59:59.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{t - day};
  const int hour24 = static_cast<int>(tod.hours().count());
  // Hours 0 and 12 both read 12, and 13 reads 1. AM or PM comes from `hour24`, so midnight is 12
  // AM and noon is 12 PM.
  const int hour12 = hour24 % 12 == 0 ? 12 : hour24 % 12;
  auto two = [](long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return std::to_string(static_cast<unsigned>(ymd.month())) + "/" + std::to_string(static_cast<unsigned>(ymd.day())) +
         "/" + std::to_string(static_cast<int>(ymd.year())) + " " + std::to_string(hour12) + ":" +
         two(tod.minutes().count()) + ":" + two(static_cast<long>(tod.seconds().count())) + " " +
         (hour24 < 12 ? "AM" : "PM");
}

void ReceivePaymentDetailsScript::OnCreated() {
  member_ = FindPaymentFormMember(TypeName());
  if (!member_) throw LayoutError("component " + TypeName() + " is not a payment form of the member table");
  // The pattern is compiled once, and only for the check that searches with it; for other forms
  // `emailPattern_` stays empty and must not be dereferenced. The (?i) prefix makes the match
  // ignore case.
  if (member_->accountCheck == AccountCheck::EmailPattern)
    emailPattern_ = Svc().regex->Compile(std::string("(?i)") + kEmailPattern);
}

Object& ReceivePaymentDetailsScript::FormObject(const std::string& field) const {
  return Ref(std::string(member_->objectPrefix) + "_" + field);
}

Object& ReceivePaymentDetailsScript::Page() const { return Ref(member_->pageField); }

void ReceivePaymentDetailsScript::OnStart() {
  // The repeat field stays locked until AccountValidation accepts the account text.
  FormObject(member_->conformInput).SetInteractable(false);
  FormObject("Payment_Successful_Page").SetActive(false);
  // A local-balance form stops here, so its `playerId` and `currentTime` stay empty. PostFields
  // reads both for purchase forms only.
  if (member_->kind == PaymentFormKind::LocalBalance) return;
  playerId = Svc().store->GetString("SavePlayfabId", "");
  FormObject("Payment_Failed_Page").SetActive(false);
  FormObject("Please_Wait_Page").SetActive(false);
  HideWarning();
  const auto local = Svc().clock->NowLocal();
  // Taken once when the form starts. PostFields sends this text as the payout date, so it does not
  // move on while the player types.
  currentTime = GeneralDateTimeText(std::chrono::duration_cast<std::chrono::seconds>(local.time_since_epoch()).count());
  Svc().log->Info(currentTime);
}

void ReceivePaymentDetailsScript::PublishHandlers(Handlers& h) {
  h.Add("NameLengthValidation", [this] { NameLengthValidation(); });
  // The names from the table let one implementation answer to each form's own handler names.
  h.Add(member_->accountCheckHandler, [this] { AccountValidation(); });
  h.Add(member_->matchCheckHandler, [this] { MatchingValidation(); });
  h.Add("SubmitCondition", [this] { SubmitCondition(); });
  h.Add(member_->submitHandler, [this] { SubmitButton(); });
  h.Add(member_->closeHandler, [this] { CloseButton(); });
  if (member_->kind == PaymentFormKind::Purchase) {
    h.Add("CheckUserCoinsVirtualCurrencyForPayout", [this] { CheckUserCoinsVirtualCurrencyForPayout(); });
    // The failure page's own OK control (the player may submit again after it).
    h.Add("ClosePaymentFailedPageButton", [this] { FormObject("Payment_Failed_Page").SetActive(false); });
  } else {
    h.Add("InfoImageVisiblity", [this] { InfoImageVisiblity(); });
  }
}

void ReceivePaymentDetailsScript::OnUpdate() {
  SubmitCondition();
  if (member_->kind == PaymentFormKind::LocalBalance) InfoImageVisiblity();
}

// The checks share a single warning, so the one that ran last decides what shows. SubmitRuleHolds
// does not look at it. Only purchase forms have the text object touched; for the others the
// wording stays in `warningText`.
void ReceivePaymentDetailsScript::ShowWarning(const std::string& text) {
  warningText = text;
  FormObject("Warning_Image").SetActive(true);
  if (member_->kind == PaymentFormKind::Purchase) {
    FormObject("Warning_Text").SetActive(true);
    FormObject("Warning_Text").SetText(text);
  }
}

void ReceivePaymentDetailsScript::HideWarning() {
  warningText.clear();
  FormObject("Warning_Image").SetActive(false);
  if (member_->kind == PaymentFormKind::Purchase) {
    FormObject("Warning_Text").SetActive(false);
    FormObject("Warning_Text").SetText("");
  }
}

void ReceivePaymentDetailsScript::NameLengthValidation() {
  // The same limit as in SubmitRuleHolds, written the other way round: four characters fail, five
  // pass. The two must change together.
  if (CharacterCount(FormObject("fullNameInputField").Text()) <= 4) {
    ShowWarning(kNameWarning);
    FormObject("Tickmark_For_Full_Name_InputField").SetActive(false);
  } else {
    HideWarning();
    FormObject("Tickmark_For_Full_Name_InputField").SetActive(true);
  }
}

// Applies the check named by `accountCheck`, then unlocks or locks the repeat field.
// SubmitRuleHolds chooses its account rule by payout method instead, so a change here does not
// alter what may be submitted.
void ReceivePaymentDetailsScript::AccountValidation() {
  const std::string& text = FormObject(member_->accountInput).Text();
  bool valid = false;
  switch (member_->accountCheck) {
    case AccountCheck::EmailPattern:
      valid = emailPattern_->Search(text);
      Svc().log->Info(valid ? "email valid" : "email invalid");
      break;
    case AccountCheck::EmailPlain:
      // With an eight-character domain such as mail.com, the part before the @ needs at least four
      // characters: 4 + 1 + 8 = 13. The ending is compared case-sensitively.
      valid = text.find('@') != std::string::npos && EndsWith(text, ".com") && CharacterCount(text) >= 13;
      break;
    case AccountCheck::TenCharacters:
      valid = CharacterCount(text) == 10;
      break;
  }
  if (valid)
    HideWarning();
  else
    ShowWarning(member_->accountWarning);
  FormObject(member_->conformInput).SetInteractable(valid);
  FormObject(member_->accountTick).SetActive(valid);
}

void ReceivePaymentDetailsScript::MatchingValidation() {
  // The comparison is exact, case included. Two empty fields match, and the length rules in
  // SubmitRuleHolds are what keep them from being submitted.
  if (FormObject(member_->accountInput).Text() != FormObject(member_->conformInput).Text()) {
    ShowWarning(member_->matchWarning);
    FormObject(member_->conformTick).SetActive(false);
  } else {
    HideWarning();
    FormObject(member_->conformTick).SetActive(true);
  }
}

int32_t ReceivePaymentDetailsScript::LocalCoins() const {
  auto* counter = GetRuntime().Find<LocalCoinCount>();
  return counter ? counter->CoinCount() : 0;
}

// Reads the fields afresh instead of trusting tick marks or warnings, so it gives the same answer
// for the per-frame lock and for SubmitButton.
bool ReceivePaymentDetailsScript::SubmitRuleHolds() const {
  const std::string& account = FormObject(member_->accountInput).Text();
  const std::string& conform = FormObject(member_->conformInput).Text();
  const bool nameOk = CharacterCount(FormObject("fullNameInputField").Text()) >= 5;
  bool accountOk;
  if (member_->method == PayoutMethod::PayPal)
    accountOk = account.find('@') != std::string::npos && EndsWith(account, ".com") && CharacterCount(account) >= 13;
  else
    accountOk = CharacterCount(account) == 10;
  bool ok = nameOk && accountOk && account == conform;
  // Keeps the charge in SubmitButton from taking the counter below zero: a balance equal to the
  // threshold passes and leaves 0.
  if (member_->kind == PaymentFormKind::LocalBalance) ok = ok && LocalCoins() >= member_->threshold;
  return ok;
}

void ReceivePaymentDetailsScript::SubmitCondition() { FormObject("SubmitButton").SetInteractable(SubmitRuleHolds()); }

void ReceivePaymentDetailsScript::InfoImageVisiblity() {
  FormObject("Info_Image").SetActive(LocalCoins() < member_->threshold);
}

void ReceivePaymentDetailsScript::SubmitButton() {
  // A handler run directly (not through the locked button) still sends nothing invalid.
  if (!SubmitRuleHolds()) return;
  if (member_->kind == PaymentFormKind::Purchase) {
    CheckUserCoinsVirtualCurrencyForPayout();
    FormObject("Please_Wait_Page").SetActive(true);
    return;
  }
  auto* counter = GetRuntime().Find<LocalCoinCount>();
  // The charge is made and saved before the details are handed to the outbox. The success page
  // then opens without waiting for the receiver's answer.
  counter->SetCoinCount(counter->CoinCount() - member_->threshold);
  counter->SaveGameData();
  counter->LoadGameData();
  SendPaymentDetailsToPhp();
  FormObject("Payment_Successful_Page").SetActive(true);
}

void ReceivePaymentDetailsScript::CheckUserCoinsVirtualCurrencyForPayout() {
  // One stored tier picks both the item and its price, so the two stay in step. A missing key
  // reads as tier 0.
  const int32_t tier = Svc().store->GetInt("UserCountryTierKey", 0);
  PurchaseCatalogItemRequest request;
  request.itemId = PayoutItemId(*member_, tier);
  request.price = PayoutPrice(*member_, tier);
  request.currencyCode = currency::Coins;
  // The details are kept before the purchase goes out, and its answer sends or drops them even
  // when this screen is gone by then (the connection watch may open the no-connection screen
  // meanwhile): coins spent must never leave the operator without the details.
  Runtime* runtime = &GetRuntime();
  const int64_t postId = payout_outbox::KeepUntilBought(*runtime, playerId, PostUrl(), PostFields());
  // The parts that touch the form are wrapped by Guard. The outbox calls beside them use only
  // `runtime` and `postId`, so they need nothing from this component.
  auto succeeded = Guard([this, postId](const PurchaseResult& r) { OnPurchaseItemSuccess(r, postId); });
  auto failed = Guard([this](const BackendError& e) { OnPurchaseItemFailure(e); });
  Svc().backend->PurchaseCatalogItem(
      request,
      [runtime, postId, succeeded](const PurchaseResult& r) {
        // The form's handler goes first because its own Release passes the fields as they read at
        // that moment; the plain Release after it carries none.
        succeeded(r);
        payout_outbox::Release(*runtime, postId);  // nothing more when the form sent them
      },
      [runtime, postId, failed](const BackendError& e) {
        failed(e);
        // A timeout, for example, leaves the purchase open, so the details are marked undecided
        // instead of being dropped.
        if (OutcomeUnknown(e))
          payout_outbox::Undecided(*runtime, postId);
        else
          payout_outbox::Drop(*runtime, postId);
      });
}

void ReceivePaymentDetailsScript::OnPurchaseItemSuccess(const PurchaseResult& /*result*/, int64_t postId) {
  FormObject("Payment_Successful_Page").SetActive(true);
  SendPaymentDetailsToPhp(postId);
  StartRoutine("HidePleaseWaitPageAfterSometime", HidePleaseWaitPageAfterSometime());
}

void ReceivePaymentDetailsScript::OnPurchaseItemFailure(const BackendError& error) {
  // The result page opens before the wait page is hidden, so the form is not left bare in between.
  FormObject("Payment_Failed_Page").SetActive(true);
  StartRoutine("HidePleaseWaitPageAfterSometime", HidePleaseWaitPageAfterSometime());
  Svc().log->Warning(error.Name());
}

Task ReceivePaymentDetailsScript::HidePleaseWaitPageAfterSometime() {
  co_await Wait(1.0);
  FormObject("Please_Wait_Page").SetActive(false);
}

void ReceivePaymentDetailsScript::CloseButton() { Page().SetActive(false); }

std::string ReceivePaymentDetailsScript::PostUrl() const {
  std::string base = Setting<std::string>(member_->baseAddressSetting, "");
  // The form's own setting wins over the shared one. Trailing slashes are then trimmed and
  // `endpointPath` is appended as it stands, with no slash added.
  if (base.empty()) base = Setting<std::string>("payoutBaseUrl", "");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + member_->endpointPath;
}

FormFields ReceivePaymentDetailsScript::PostFields() const {
  const std::string account = FormObject(member_->accountInput).Text();
  FormFields f;
  f.emplace_back("FullNameFieldValue", FormObject("fullNameInputField").Text());
  // Only a local-balance form that does not pay through PayPal posts the account as typed.
  const bool lowerCased = member_->kind == PaymentFormKind::Purchase || member_->method == PayoutMethod::PayPal;
  f.emplace_back(member_->accountPostField, lowerCased ? LowerAscii(account) : account);
  f.emplace_back(member_->amountPostField, member_->amount);
  if (member_->kind == PaymentFormKind::Purchase) {
    auto* lookup = GetRuntime().Find<CountryLookup>();
    f.emplace_back("PlayfabIdValue", playerId);
    f.emplace_back("UserCountryValue", lookup ? lookup->UserCountry() : std::string());
    f.emplace_back("UserPayoutDateValue", currentTime);
    f.emplace_back("GameNameValue", Svc().device->ProductName());
  } else if (member_->postsLocation) {
    auto* location = GetRuntime().Find<UserLocationScript>();
    const float lat = location ? location->latitude : 0.0f;
    const float lon = location ? location->longitude : 0.0f;
    // Latitude comes first: 12.5 and -3.25 give "12.5 , -3.25". Without a location component the
    // text is "0 , 0".
    f.emplace_back("LocationCoordinateValue", FloatText(lat) + " , " + FloatText(lon));
  }
  return f;
}

void ReceivePaymentDetailsScript::SendPaymentDetailsToPhp(int64_t postId) {
  // The coins are spent: the details are kept until the receiver has them (payout_post_outbox.h),
  // as they read now.
  const FormFields fields = PostFields();
  // A non-zero id means the details are already in the outbox, so that entry is released with the
  // fresh fields. Zero, as on local-balance forms, makes a new send.
  if (postId)
    payout_outbox::Release(GetRuntime(), postId, &fields);
  else
    payout_outbox::Send(GetRuntime(), playerId, PostUrl(), fields);
}

}  // namespace hilo

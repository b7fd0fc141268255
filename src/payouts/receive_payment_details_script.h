#pragma once
// The payment-details form family: one implementation, each member told apart by the class name
// it was registered under (payment_form_members.h). A purchase form checks the typed details,
// buys the payout item for the stored tier and, once bought, posts the details to the operator;
// a local-balance form charges the game controller's local coin counter instead.
#include <cstdint>
#include <optional>
#include <string>

#include "payouts/payment_form_members.h"
#include "platform/http_client.h"
#include "platform/regex.h"
#include "runtime/component.h"
#include "wallet/backend.h"

namespace hilo {

class Object;

class ReceivePaymentDetailsScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void OnUpdate() override;
  void PublishHandlers(Handlers& handlers) override;

  const PaymentFormMember& Member() const { return *member_; }

  // Checks, bound to the fields' edit events.
  void NameLengthValidation();
  void AccountValidation();   // PaypalEmailValidation / paytmNumberValidation / PaytmMobileNumberValidation
  void MatchingValidation();  // the "Conform" field's check
  // Every frame.
  bool SubmitRuleHolds() const;
  void SubmitCondition();
  void InfoImageVisiblity();  // local-balance forms
  // Submit and its steps.
  void SubmitButton();
  void CheckUserCoinsVirtualCurrencyForPayout();
  // `postId`: the details kept for this purchase (payout_post_outbox.h); 0 for none.
  void OnPurchaseItemSuccess(const PurchaseResult& result, int64_t postId = 0);
  void OnPurchaseItemFailure(const BackendError& error);
  void SendPaymentDetailsToPhp(int64_t postId = 0);
  Task HidePleaseWaitPageAfterSometime();
  void CloseButton();

  // The fields of the post, in order.
  FormFields PostFields() const;
  std::string PostUrl() const;

  std::string playerId;
  std::string currentTime;
  std::string warningText;

 private:
  Object& FormObject(const std::string& field) const;  // the form's own layout object
  Object& Page() const;
  int32_t LocalCoins() const;
  void ShowWarning(const std::string& text);
  void HideWarning();

  const PaymentFormMember* member_ = nullptr;
  std::optional<Regex> emailPattern_;
};

// The device's local time as general date-and-time text: "3/7/2024 9:05:41 PM".
std::string GeneralDateTimeText(int64_t localSecondsSinceEpoch);

}  // namespace hilo

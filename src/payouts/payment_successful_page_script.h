#pragma once
// The OK control of the forms' payment-successful pages.
#include "runtime/component.h"
#include "runtime/runtime.h"

namespace hilo {

class PaymentSuccessfulPageScript : public Component {
 public:
  void PublishHandlers(Handlers& h) override {
    h.Add("OkButton", [this] { OkButton(); });
  }
  void OkButton() { GetRuntime().OpenScreen("HomeScene"); }
};

}  // namespace hilo

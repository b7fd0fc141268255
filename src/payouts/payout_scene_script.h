#pragma once
// The payout page: where the money goes (worldwide through PayPal, India through Paytm).
#include "runtime/component.h"

namespace hilo {

class PayoutSceneScript : public Component {
 public:
  void OnStart() override;
  void PublishHandlers(Handlers& handlers) override;

  void WorldwideButton();
  void IndiaButton();
  void ClosePayoutPageButton();
  void ClosePaytmNoticePageButton();
  void ShowPaymentLocationButton();
};

}  // namespace hilo

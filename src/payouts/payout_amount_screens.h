#pragma once
// The PayPal and Paytm screens: the coin balance, the amounts (with their coin prices on the
// PayPal side) and the balance gate in front of each amount's details form.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/component.h"
#include "wallet/backend.h"

namespace hilo {

// Every amount button needs this many coins, whatever the amount's price: the backend purchase
// decides whether the balance covers the price.
inline constexpr int32_t kPayoutBalanceGate = 2000;

class PayoutAmountScreenScript : public Component {
 public:
  void OnStart() override;
  void PublishHandlers(Handlers& handlers) override;

  void GetPlayerCombinedInfo();
  void OnGetPlayerCombinedInfoRequestSuccess(const CombinedInfoResult& result);
  void OnGetPlayerCombinedInfoRequestFailure(const BackendError& error);
  void ClosePayoutSceneButton();
  // Balance gate, then the amount's details page.
  void AmountButton(const std::string& page);

  std::string playerId;
  int32_t userCoins = 0;

 protected:
  struct Amount {
    const char* button;  // handler name
    const char* page;    // the details page it opens
  };
  virtual std::vector<Amount> Amounts() const = 0;
  virtual void ScreenStarted() {}
};

class PaypalPayoutSceneScript : public PayoutAmountScreenScript {
 public:
  void PublishHandlers(Handlers& handlers) override;
  void ShowTextOfRequiredCoinsForPaypalPayout();

  int32_t coinRequiredForOneDollarPaypalPayout = 0;
  int32_t coinRequiredForThreeDollarPaypalPayout = 0;
  int32_t coinRequiredForFiveDollarPaypalPayout = 0;
  int32_t coinRequiredForTenDollarPaypalPayout = 0;

 protected:
  std::vector<Amount> Amounts() const override;
  void ScreenStarted() override { ShowTextOfRequiredCoinsForPaypalPayout(); }
};

class PaytmPayoutSceneScript : public PayoutAmountScreenScript {
 protected:
  std::vector<Amount> Amounts() const override;
};

// The PayPal prices of 1, 3, 5 and 10 USD for a stored tier value (third row for any value but
// 1 and 2).
std::array<int32_t, 4> PaypalPricesForTier(int32_t storedTier);

}  // namespace hilo

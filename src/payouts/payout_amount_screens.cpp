/*
 * Runs the screens where a player picks a payout amount. The start step requests the coin balance
 * and hides the details pages; the answer fills userCoins, which each amount button checks before
 * it shows its page. Until a balance arrives userCoins is 0 and the gate stays shut. Subclasses
 * supply the button and page pairs through Amounts, which drives both the hiding and the handler
 * registration.
 */
#include "payouts/payout_amount_screens.h"

#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "wallet/currency_codes.h"

namespace hilo {

// Each row runs over 1, 3, 5 and 10 USD, so the order must match the indexes used in
// ShowTextOfRequiredCoinsForPaypalPayout.
std::array<int32_t, 4> PaypalPricesForTier(int32_t storedTier) {
  if (storedTier == 1) return {2000, 6000, 9500, 19000};
  if (storedTier == 2) return {3000, 9000, 14500, 29000};
  return {4000, 12000, 19500, 39000};
}

// The player id has to be read first, since the balance request carries it.
void PayoutAmountScreenScript::OnStart() {
  playerId = Svc().store->GetString("SavePlayfabId", "");
  GetPlayerCombinedInfo();
  ScreenStarted();
  for (const Amount& a : Amounts()) Ref(a.page).SetActive(false);
}

void PayoutAmountScreenScript::PublishHandlers(Handlers& h) {
  h.Add("ClosePayoutSceneButton", [this] { ClosePayoutSceneButton(); });
  for (const Amount& a : Amounts()) {
    // The handler runs after the loop and its temporary list are gone, so it captures its own copy
    // of the page name.
    std::string page = a.page;
    h.Add(a.button, [this, page] { AmountButton(page); });
  }
}

void PayoutAmountScreenScript::GetPlayerCombinedInfo() {
  Svc().backend->SetTitleId(Setting<std::string>("titleId", ""));
  GetCombinedInfoRequest request;
  request.playerId = playerId;
  request.getUserVirtualCurrency = true;
  request.getPlayerProfile = true;
  request.getUserAccountInfo = true;
  Svc().backend->GetCombinedInfo(
      request, Guard([this](const CombinedInfoResult& r) { OnGetPlayerCombinedInfoRequestSuccess(r); }),
      Guard([this](const BackendError& e) { OnGetPlayerCombinedInfoRequestFailure(e); }));
}

void PayoutAmountScreenScript::OnGetPlayerCombinedInfoRequestSuccess(const CombinedInfoResult& result) {
  Svc().log->Info("Get Player Combined Info Request Success");
  userCoins = BalanceOf(result.balances, currency::Coins);
  // Object names are unique on a screen: the Paytm side names its own balance text.
  Ref(Setting<std::string>("RemainingCoinsValueText", "RemainingCoinsValueText")).SetText(std::to_string(userCoins));
}

// Leaves userCoins as it was. If no balance ever arrived, it is 0 and the amount buttons only show
// the toast.
void PayoutAmountScreenScript::OnGetPlayerCombinedInfoRequestFailure(const BackendError& error) {
  Svc().log->Warning("Get Player Combined Info Request Failed");
  Svc().log->Warning(error.Name());
}

void PayoutAmountScreenScript::ClosePayoutSceneButton() { GetRuntime().OpenScreen("HomeScene"); }

// A balance of 1999 gets the toast, and 2000 opens the page.
void PayoutAmountScreenScript::AmountButton(const std::string& page) {
  if (userCoins < kPayoutBalanceGate) {
    Svc().device->ShowToast("You don't have enough coins to cashout.", false);
    return;
  }
  Ref(page).SetActive(true);
}

// The page names must equal the pageField values of the matching form rows.
std::vector<PayoutAmountScreenScript::Amount> PaypalPayoutSceneScript::Amounts() const {
  return {{"OneDollarPayoutButton", "One_Dollar_Receive_Payment_Details_Page"},
          {"ThreeDollarPayoutButton", "Three_Dollar_Receive_Payment_Details_Page"},
          {"FiveDollarPayoutButton", "Five_Dollar_Receive_Payment_Details_Page"},
          {"TenDollarPayoutButton", "Ten_Dollar_Receive_Payment_Details_Page"}};
}

// Without the base call, the close and amount buttons would have no handlers.
void PaypalPayoutSceneScript::PublishHandlers(Handlers& h) {
  PayoutAmountScreenScript::PublishHandlers(h);
  h.Add("ShowTextOfRequiredCoinsForPaypalPayout", [this] { ShowTextOfRequiredCoinsForPaypalPayout(); });
}

void PaypalPayoutSceneScript::ShowTextOfRequiredCoinsForPaypalPayout() {
  // A missing tier reads as 0 and so selects the last price row, 4000 to 39000.
  const auto prices = PaypalPricesForTier(Svc().store->GetInt("UserCountryTierKey", 0));
  coinRequiredForOneDollarPaypalPayout = prices[0];
  coinRequiredForThreeDollarPaypalPayout = prices[1];
  coinRequiredForFiveDollarPaypalPayout = prices[2];
  coinRequiredForTenDollarPaypalPayout = prices[3];
  Ref("CoinRequiredForOneDollarPaypalPayoutText").SetText(std::to_string(prices[0]));
  Ref("CoinRequiredForThreeDollarPaypalPayoutText").SetText(std::to_string(prices[1]));
  Ref("CoinRequiredForFiveDollarPaypalPayoutText").SetText(std::to_string(prices[2]));
  Ref("CoinRequiredForTenDollarPaypalPayoutText").SetText(std::to_string(prices[3]));
}

std::vector<PayoutAmountScreenScript::Amount> PaytmPayoutSceneScript::Amounts() const {
  return {{"FiftyRupeesPayoutButton", "Fifty_Rupees_Receive_Payment_Details_Page"},
          {"OneFiftyRupeesPayoutButton", "OneFifty_Rupees_Receive_Payment_Details_Page"},
          {"TwoFiftyRupeesPayoutButton", "TwoFifty_Rupees_Receive_Payment_Details_Page"}};
}

}  // namespace hilo

#pragma once
// The affiliate offer of the game screen, for players in the United States: a page explains the
// offer, a button opens the link outside the app, and a player who stayed away at least the
// configured seconds is paid the offer's coins and counted in "AO" when back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "runtime/component.h"

namespace hilo {

class CountryLookup;
class GameHub;
class Object;
struct BackendError;

class AffiliateOffersScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void OnAppPause(bool paused) override;
  void OnAppFocus(bool focused) override;
  void PublishHandlers(Handlers& handlers) override;

  void OpenAffiliateOffersPageButton();
  void CloseAffiliateOffersPageButton();
  void YesCancelAffiliateOfferPageButton();
  void NoHideOfferCancelPageButton();
  void GoToAffiliateOfferLinkButton();
  void HideFailedToCompleteAffiliateBonusStepsButton();

  std::string affiliateOfferLink;
  int32_t affiliateOfferPageStaySeconds = 0;
  int32_t affiliateOfferCoinRewardValue = 0;
  bool CheckGoToAffiliateOfferLinkButtonIsClicked = false;
  std::optional<WallTime> lastMinimize;  // unset until the app leaves after the link was opened
  int32_t minimizedSeconds = 0;

 private:
  Task ShowOfferAfterStart();
  Task LinkRoutine();
  std::string CountryCode() const;
  void LogFailure(std::string_view code, const BackendError& error) const;

  GameHub* hub_ = nullptr;
  CountryLookup* locator_ = nullptr;
  Object* Open_Affiliate_Offers_Page_Button = nullptr;
  Object* Affiliate_Offer_Page = nullptr;
  Object* Offer_Cancel_Page = nullptr;
  Object* Go_To_Affiliate_Offer_Link_Button = nullptr;
  Object* Please_Wait_Page = nullptr;
  Object* Failed_To_Complete_Affiliate_Bonus_Steps_Page = nullptr;
  Object* AffiliateOfferCoinRewardValueText1 = nullptr;
  Object* AffiliateOfferCoinRewardValueText2 = nullptr;
};

}  // namespace hilo

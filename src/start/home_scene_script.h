#pragma once
// The home screen: balances, navigation, and the app-level pages (privacy policy, maintenance,
// forced update, logout, contact us). Operator values arrive as settings through remote
// configuration.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "wallet/backend.h"
#include "runtime/component.h"

namespace hilo {

class HomeSceneScript : public Component {
 public:
  void OnStart() override;
  void OnAppPause(bool paused) override;
  void OnAppFocus(bool focused) override;
  void PublishHandlers(Handlers& handlers) override;

  // Opening steps.
  void ShowPrivacyPolicyPage();
  void ShowServerMaintenancePage();
  void CheckAppUpdate();
  void RemoteSettingsUpdateCompleted(bool updatedFromServer, bool settingsChanged, int serverResponse);

  // Balance refresh; the rating prompts run it again after their coin grant.
  void GetPlayerCombinedInfo();
  void OnGetPlayerCombinedInfoRequestSuccess(const CombinedInfoResult& result);
  void OnGetPlayerCombinedInfoRequestFailure(const BackendError& error);

  // Rating prompts: the visit prompt started at opening, and the rating points taken when a
  // rating page is put off.
  Task ShowRateThisAppPage();
  void DecrementTenRatingsPointsVirtualCurrency();
  void IncrementHundredRatingPointsVirtualCurrency();
  void IncrementCoinVirtualCurrencyForIncentivizeRating();
  void RateButton();
  void IncentivizeRatingRateButton();
  void IncentivizeRatingLaterButton();
  void CloseFailedToGetIncentivizedRatingCoinsImageButtonOK();

  // Button handlers.
  void GoToGameSceneButton();
  void GoToPayoutSceneButton();
  void GoToHelpSceneButton();
  void ContactUsButton();
  void ViewPrivacyPolicyButton();
  void ViewTermsOfServiceButton();
  void AcceptPolicyPageButton();
  void DeclinePolicyPageButton();
  void UpdateButton();
  void ExitFromGameDueToServerMaintenanceButton();
  void LogoutButton();
  void ProceedUserLogoutButton();
  void CancelUserLogoutButton();
  void OpenRatingsPageStarButton();
  void LaterButton();

  // State of the open screen.
  std::string VarnixAppPackageId;  // present from the opening on, possibly empty
  std::string storedPlayerId;
  int32_t showPolicyPageCount = 0;
  int32_t userCoins = 0;

  // Rating prompts.
  bool CheckNormalRatingGoToPlayStoreButtonIsClicked = false;
  bool CheckIncentivizeRatingGoToPlayStoreButtonIsClicked = false;
  // None until the app goes to the background after a rate button: a focus notice without an
  // absence pays nothing.
  std::optional<WallTime> normalRatingLastMinimize, incentivizedRatingLastMinimize;
  double normalRatingMinimizedSeconds = 0, incentivizedRatingMinimizedSeconds = 0;

 private:
  Task NormalRatingSendToPlayStoreWait();
  Task IncentivizeRatingSendToPlayStoreWait();
  void TrackRatingAbsence(bool leaving);
  int32_t IntSetting(const std::string& key, int32_t fallback) const;
  // A text setting: nullopt when absent (absent and empty mean different things here).
  std::optional<std::string> TextSetting(const std::string& key) const;
  bool FlagSetting(const std::string& key) const;
  void OpenLink(const std::string& key, const std::string& defaultKey);
};

}  // namespace hilo

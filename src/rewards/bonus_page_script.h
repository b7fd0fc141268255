#pragma once
// The bonus page: throws fill its progress; once enough are made (and the player holds enough
// coins) it offers 200 coins for an ad followed out of the app to an install. It pays when the
// app regains focus after the ad, if the player stayed away long enough and exactly one new app
// appeared on the device.
#include <cstdint>
#include <optional>

#include "hub/game_hub.h"
#include "platform/clock.h"
#include "runtime/component.h"
#include "wallet/backend.h"

namespace hilo {

inline constexpr const char* kBonusPageCountKey = "BonusPageCountKey";
inline constexpr const char* kWhichAdsToShowCountKey = "whichAdsToShowCountKey";

class BonusPageScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void OnAppPause(bool paused) override;
  void OnAppFocus(bool focused) override;
  void PublishHandlers(Handlers& handlers) override;

  void IncrementBonusPageCount();
  // After each coin won, with the balance that coin's grant returned.
  void ShowBonusRewardedVideoAdPage(int32_t coinsHolder);
  void OpenBonusPageShowingIndicatorInfoImageButton();
  void ShowBonusCancelPageButton();
  void YesCancelBonusRewardedVideoAdPageButton();
  void NoHideBonusCancelPageButton();
  void WatchBonusRewardedVideoAdButton();
  void HideFailedToCompleteBonusStepsPageButton();
  void SetZeroBonusPageCount();
  void IncrementWhichAdsToShowCount();
  void BonusPageShowingIndicatorFunction();

  AdWrapper* adsScript = nullptr;
  GameHub* diceController = nullptr;

  int32_t Show_RVA_Bonus_Page = 100;
  int32_t Show_RVA_Bonus_Page_When_User_Have_More_Than_That_Coins = 0;
  int32_t bonusPageCount = 0;
  int32_t ifUserCancelBonusRewardPage = 0;
  int32_t whichAdsToShowCount = 0;
  bool isPlayerClickedBonusRewardedVideoAd = false;
  std::optional<WallTime> lastMinimize;
  double minimizedSeconds = 0;
  int32_t totalNumberOfAppsAreInstalledInPlayerDeviceBeforePause = 0;
  int32_t totalNumberOfAppsAreInstalledInPlayerDeviceAfterFocus = 0;

 private:
  Task FirstProgressDraw();
  Task CheckAfterComingBack();
  Task PayBonus();
  Task HideInfoImageAfterAWhile();
  AdRequestFlags& Flags();
  int32_t InstalledAppCount() const;

  Object* Bonus_Rewarded_Video_Ad_page = nullptr;
  Object* Bonus_Cancel_Page = nullptr;
  Object* Failed_To_Complete_Bonus_Steps_Page = nullptr;
  Object* Please_Wait_Page = nullptr;
  Object* Bonus_Page_Showing_Indicator_Info_Image = nullptr;
  Object* BonusPageShowingIndicatorFillBarImage = nullptr;
  Object* Fill_Bar_Percentage_Indicator_Text = nullptr;
  AdRequestFlags ownFlags_;  // only when the screen has no hub
};

}  // namespace hilo

#pragma once
// The tap game on its own page of the game screen: each turn costs one clicky point, every tap
// in a short countdown becomes one coin, and players with many coins watch a rewarded video
// every few turns.
#include <cstdint>

#include "hub/game_hub.h"
#include "runtime/component.h"
#include "wallet/backend.h"

namespace hilo {

class DiceController;

inline constexpr const char* kSaveNumberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAdsKey =
    "SaveNumberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAdsKey";
inline constexpr const char* kSaveUserPlayedClickyGameWithoutWtchingVideoAdsKey =
    "SaveUserPlayedClickyGameWithoutWtchingVideoAdsKey";

class ClickyGameScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void PublishHandlers(Handlers& handlers) override;

  void OpenClickyPageButton();
  void CloseClickyPageButton();
  void StartPlayingClickyGameButton();
  void ClickyButton();
  void ClickyGameCoinClaimButton();
  void WatchAdForStartClickyGameButton();
  void CloseWatchAdForStartClickyGameButton();
  void BackFromClickyGameOkButton();

  // Run by the rewarded-completed dispatch when the watch-ad video was watched to its end.
  void UserPermitedToPlayClickyGameFunction();
  void SaveNumberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAdsFunction();

  void CheckStartPlayingClickyGame();
  void DecremenOnetClickyPointsVirtualCurrency();
  void IncrementCoinsVirtualCurrencyByPayingClickyGame();

  AdWrapper* adsScript = nullptr;
  DiceController* diceController = nullptr;

  // Settings of the layout.
  bool showQuickClickyGameAds = false;
  int32_t ShowQuickClickyGameAdsByUserCoinValue = 0;
  int32_t ShowWatchAdForStartClickyGameWhenUserHaveMoreThanThatCoins = 0;

  int32_t timeLeft = 3;
  uint8_t clickyButtonClicksCount = 0;
  int32_t coinBalance = 0;
  int32_t userCoinValue = 0;
  int32_t numberOfTimesUserIsAllowedToPlayClickyGameWithoutWatchingVideoAds = 0;
  int32_t userPlayedClickyGameWithoutWtchingVideoAds = 0;

 private:
  Task ClosingSequence();
  Task ClickyButtonFunction();
  Task LoseTime();
  Task AfterTurnAdSequence();
  void LogFailure(const char* operation, const BackendError& error) const;
  AdRequestFlags& Flags();

  Object* Clicky_Game_Page = nullptr;
  Object* Time_Count_Timer = nullptr;
  Object* Clicky_Game_Collectable_Coin_Image = nullptr;
  Object* No_Clicky_Points_Page = nullptr;
  Object* Showing_Ads_Page = nullptr;
  Object* Watch_Ad_For_Start_Clicky_Game_Page = nullptr;
  Object* Clicky_Button = nullptr;
  Object* Start_Playing_Clicky_Game_Button = nullptr;
  Object* Close_Clicky_Game_Page_Button = nullptr;
  Object* timeCountText = nullptr;
  Object* Click_Count_Text = nullptr;
  Object* clickyGameCollectableCoinText = nullptr;
  std::string ado;
  AdRequestFlags ownFlags_;  // only when the screen has no controller
};

}  // namespace hilo

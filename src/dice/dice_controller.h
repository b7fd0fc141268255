#pragma once
// The game screen's controller. It sits on the table the die lands on, so it hears the table's
// contacts (drop sounds) and trigger enters (the face read). It runs the round, keeps the
// screen's view of the balances and the play statistics, and is the hub the other features of
// the screen find by type.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <optional>

#include "hub/game_hub.h"
#include "platform/clock.h"
#include "runtime/component.h"
#include "wallet/backend.h"

namespace hilo {

class Object;
class ClickyGameScript;
class DiceColorChangeHandlerScript;
class DiceVisibilityScript;

inline constexpr const char* kTotalWinCountSave = "TotalWinCountSave";
inline constexpr const char* kTotalLoseCountSave = "TotalLoseCountSave";
inline constexpr const char* kTotalPlayedCountSave = "TotalPlayedCountSave";
inline constexpr const char* kPlayerWinningCountForShowingRatingsPageKey = "PlayerWinningCountForShowingRatingsPageKey";
inline constexpr const char* kShowInterstitialAdsOnTransitionCountKey = "ShowInterstitialAdsOnTransitionCountKey";

class DiceController : public Component, public GameHub {
 public:
  void OnCreated() override;
  void OnStart() override;
  void OnUpdate() override;
  void OnContact(Object& other) override;
  void OnTriggerEnter(Object& other) override;
  void OnAppPause(bool paused) override;
  void OnAppFocus(bool focused) override;
  void PublishHandlers(Handlers& handlers) override;

  // ---- the round ----
  void LoButton();
  void HiButton();
  void CloseRoundLosePopupBoard();
  void CloseGameQuitPageButton();
  void QuitGameButton();
  void GoBackToHomeSceneButton();
  void GoToHelpPageButton();

  // ---- balances, stamina and statistics ----
  void RetrieveUserGamePointsDataFromPlayDatabaseOnStart();
  void IncrementOneCoinVirtualCurrency();
  void DecrementOneStaminaVirtualCurrency();
  void IncrementOneClickyPointsVirtualCurrency();
  // The stamina refill: draws the amount, grants it and opens the claim page. The refill button
  // and the ad events decide when it is due.
  void RunStaminaRefillSequence();
  void IncrementStaminaVirtualCurrency();
  void OpenStaminaRewardPageButton();
  void CloseStaminaRewardPageButton();
  void ClaimStaminaButton();
  void CloseStaminaRewardFailedPageOkButton();
  void DeleteStatisticsButton();
  void SaveGameData();
  void LoadGameData();
  void PlayCoinWinSound() override;
  void PlayStaminaLoseSound();
  void PlayReceivedStaminaSound();

  // ---- the hub the other features of the screen see ----
  void ShowCoins(int32_t coins) override;
  const BalanceSnapshot& Balances() const override { return balances; }
  void DiceVisible() override;
  void DiceInvisible() override;
  AdRequestFlags& AdFlags() override { return adFlags; }
  void SetAdPayee(AdPayee payee, std::function<void()> pay) override;
  void OnInterstitialAdShownFunction() override;
  void OnInterstitialAdClosedFunction() override;
  void OnRewardedVideoAdShownFunction() override;
  void OnRewardedVideoAdCompletedFunction() override;
  void OnRewardedVideoAdClosedFunction() override;
  void OnThrown(std::function<void()> listener) override { thrownListeners_.push_back(std::move(listener)); }
  void OnCoinBalanceReturned(std::function<void(int32_t)> listener) override {
    coinBalanceListeners_.push_back(std::move(listener));
  }
  void OnRoundLost(std::function<void()> listener) override { lostListeners_.push_back(std::move(listener)); }

  // ---- game-screen ads and rewarded stamina ----
  void PlayAdsButton();
  void IncrementInterstitialRewardedButtonCountVirtualCurrency();
  void InterstitialAdShowing();
  void GetInitialSystemTimeInSecondsForShowingInterstitialAdsWhenUserLooseTheRound();
  void ShowInterstitialAdsOnTransition();
  // Local wall-clock time of day in whole seconds (not game time).
  double TimeOfDayInSeconds() const;

  // ---- rating prompts (dice_controller_rating.cpp) ----
  void ShowRatingPageAfterSomeCoinsWinning();
  void OpenRatingsPageStarButton();
  void RateButton();
  void RateLaterButton();
  void IncentivizeRatingRateButton();
  void IncentivizeRatingLaterButton();
  void CloseFailedToGetIncentivizedRatingCoinsImageButtonOK();
  void IncrementHundredRatingPointsVirtualCurrency();
  void IncrementCoinVirtualCurrencyForIncentivizeRating();

  // Partners on the same screen, found by type at creation (null when the screen has none).
  AdWrapper* adsScript = nullptr;
  ClickyGameScript* clickyGameScript = nullptr;
  DiceColorChangeHandlerScript* diceColorChangeHandlerScript = nullptr;
  DiceVisibilityScript* diceVisibilityScript = nullptr;

  // Round state.
  int32_t DiceDotCount = 0;
  int32_t previousDiceDotCount = 0;
  int32_t clickyRoundWinningCount = 0;

  // Statistics.
  int32_t totalWinCount = 0;
  int32_t totalLoseCount = 0;
  int32_t totalPlayedCount = 0;

  // Balance snapshot of the last balance read.
  BalanceSnapshot balances;

  // Balances returned by the round's grants.
  int32_t coinsHolder = 0;
  int32_t clickyPointsHolder = 0;
  int32_t staminaBalance = 0;
  int32_t randomHeartIncrementCount = 0;

  // Rating prompts.
  int32_t playerWinningCountForShowingRatingsPage = 0;
  bool IncentivizeRating = false;
  int32_t Show_Incentivize_Rating_Page_When_User_Have_More_Than_That_Coins = 0;
  bool CheckNormalRatingGoToPlayStoreButtonIsClicked = false;
  bool CheckIncentivizeRatingGoToPlayStoreButtonIsClicked = false;
  // When the app last went to the background while the matching flag was set; none when it has
  // not since the rate button, so that a focus notice without an absence pays nothing.
  std::optional<WallTime> normalRatingLastMinimize, incentivizedRatingLastMinimize;
  double normalRatingMinimizedSeconds = 0, incentivizedRatingMinimizedSeconds = 0;

  // Interstitial cadence: the lost-round rule's reference and last times of day, and the copy of
  // the stored transition counter.
  double initialSystemTimeInSecondsForShowingInterstitialAdsWhenUserLooseTheRound = 0;
  double systemTimeInSecondsForShowingInterstitialAdsWhenUserLooseTheRound = 0;
  int32_t showInterstitialAdsOnTransitionCount = 0;
  // The local wall clock in whole seconds when the reference was taken: the rule counts its
  // seconds from here, since the time of day starts again at midnight.
  int64_t lostRoundInterstitialReferenceSeconds = 0;

  // Every feature's ad request flags; the stamina ones are cleared at screen start.
  AdRequestFlags adFlags;

  // Texts the other features of the screen write their coin results into.
  Object* coinCountText = nullptr;
  Object* staminaCountText = nullptr;
  Object* clickyPointCountText = nullptr;
  Object* clickyPointsRemainingCountText = nullptr;
  Object* GotStaminaRewardPageStaminaCountText = nullptr;

 private:
  enum class Bet { Lo, Hi };

  void Throw(Bet bet);
  void Judge(Bet bet);
  void ShowRoundDetail(Bet bet, bool won);
  void LoseRound();
  void WinRound();
  void CheckClickyRoundWinningCount();
  void PlayConfetti();
  void BlockPlay();
  void OpenPlay();
  void PlayOnAdo(const std::string& clip);
  std::string Clip(const char* field) const;
  void LogFailure(const char* operation, const BackendError& error) const;

  Task PlayButtonsShowingWaitOnStart();
  Task PreviousDiceDotCountFunction();
  Task NextThrowWait();
  Task LoBottunPointUpdateWait();
  Task HiButtonPointUpdateWait();
  Task HideIndicatorDotOnLosingTheRound();
  Task HideWinningClickyImageAfterSomeTime();
  Task DoActionWhenGameIsOver();
  Task GoBackToHomeSceneButtonFunction();
  Task IncrementClickyPointsTextShowingWait();
  Task ClaimStaminaButtonfunctionWait();
  Task NormalRatingSendToPlayStoreWait();
  Task IncentivizeRatingSendToPlayStoreWait();
  void ShowRatingForm(bool coinTest);
  void TrackRatingAbsence(bool leaving);

  // Objects of the layout.
  Object* throwSpawn = nullptr;
  Object* PlayButton_Enable_Disable = nullptr;
  Object* Play_Button_Lo = nullptr;
  Object* Play_Button_Hi = nullptr;
  Object* Guard_Play_Button = nullptr;
  Object* Win_Show_Text_Background = nullptr;
  Object* Round_Lose_Popup_Board = nullptr;
  Object* Indicator_Dot_Image[5] = {};
  Object* Winning_Clicky_Image = nullptr;
  Object* Confetti_Effect = nullptr;
  Object* Exit_Game_Page = nullptr;
  Object* Showing_Ads_Page = nullptr;
  Object* Stamina_Reward_Page = nullptr;
  Object* Got_Stamina_Reward_Page = nullptr;
  Object* Stamina_Reward_Failed_Page = nullptr;
  Object* Play_Ads_Button = nullptr;
  Object* ClaimStaminasButton = nullptr;
  Object* Claim_Staminas_Button_Loading_Image = nullptr;
  Object* Claim_Staminas_Button_Text = nullptr;
  Object* Rate_This_App_Page = nullptr;
  Object* Incentivize_Rate_This_App_Page = nullptr;
  Object* Failed_To_Get_Incentivize_Rating_Coins_Page = nullptr;
  Object* Game_Scene_Loading_Page = nullptr;
  Object* Open_Clicky_Page_Button = nullptr;
  Object* Clicky_Game_Page = nullptr;
  Object* Instant_Help_Page = nullptr;
  Object* Earn_More_Coins_Page = nullptr;

  std::string ado;  // the audio source on this object
  std::function<void()> adPayees_[3];
  std::vector<std::function<void()>> thrownListeners_;
  std::vector<std::function<void(int32_t)>> coinBalanceListeners_;
  std::vector<std::function<void()>> lostListeners_;
};

}  // namespace hilo

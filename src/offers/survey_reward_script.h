#pragma once
// The survey page of the game screen: paid surveys from three providers, each behind its own
// adapter. Whatever a provider reports for a finished survey is credited one to one as coins,
// shown on the claim page and announced in a toast; a report that cannot be read, or asks for
// more than a survey pays, is refused with a warning and pays nothing.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "offers/quick_survey_adapter.h"
#include "offers/reward_center_adapter.h"
#include "offers/survey_reports.h"
#include "offers/survey_wall_adapter.h"
#include "runtime/component.h"

namespace hilo {

class GameHub;
class Object;

// Survey-wall rewards already credited, by transaction id, so a replayed record pays nothing.
inline constexpr const char* kSurveyWallCreditedTransactionsKey = "SurveyWallCreditedTransactionsKey";

class SurveyRewardScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void OnDestroyed() override;
  void PublishHandlers(Handlers& handlers) override;

  void ShowSurveyRewardPage();
  void CloseSurveyRewardPage();
  void ShowSurveyModePageButton();
  void HideSurveyModePageButton();
  void StartQuickSurveyButton();
  void StartOfferwallSurveyButton();
  void StartSurveyWallButton();
  void StartRewardCenterButton();
  void HideClaimSurveyRewardCoinsPage();
  void HideSurveyNotAvailablePage();

  // The providers' reports, as their adapters hand them over.
  void OnQuickSurveyCompleted(const std::string& info);
  void OnSurveyWallPlacementReady(const SurveyWallPlacement& placement, const std::string& problem);
  void OnSurveyWallReward(const std::string& record);
  void OnRewardCenterReward(const std::string& quantity);

  bool releaseMode = true;
  bool offerwallMode = false;
  bool rewardMode = false;
  int32_t indPadding = -100;
  std::string requestUUID;
  SurveyWallPlacement myPlacement;

  static constexpr int32_t kIndicatorPosition = 5;  // the middle of the right edge

 private:
  void StartQuickSurvey();
  QuickSurveyParameters QuickParameters() const;
  void QuickEvent(const char* toast);
  void Credit(int32_t amount, const std::string& toast);
  void Refuse(const char* provider, const std::string& problem) const;
  std::string PlayerId() const;
  SurveyReportLimits Limits() const;
  bool AlreadyCredited(const std::string& transactionId) const;
  void RememberCredited(const std::string& transactionId);

  GameHub* hub_ = nullptr;
  std::unique_ptr<QuickSurveyAdapter> quick_;
  std::unique_ptr<SurveyWallAdapter> wall_;
  std::unique_ptr<RewardCenterAdapter> center_;
  std::deque<std::string> creditedTransactions_;

  Object* Survey_Reward_page = nullptr;
  Object* Claim_Survey_Reward_Coins_Page = nullptr;
  Object* Survey_Not_Available_Page = nullptr;
  Object* Survey_Reward_Please_Wait_Page = nullptr;
  Object* Survey_Mode_Page = nullptr;
  Object* SurveyRewardCoinsAmountText = nullptr;
};

}  // namespace hilo

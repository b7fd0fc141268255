/*
 * Puts reward-centre calls in front of a general SurveyProvider, which is held by reference and so
 * must outlive the adapter. Initialise hands over the key and player id, SetListener attaches the
 * callbacks, and ClearListener detaches them before whatever they capture goes away.
 */
#pragma once
// The reward centre: opened when a survey is available; rewards arrive as a quantity text.
#include <functional>
#include <string>

#include "platform/survey_provider.h"

namespace hilo {

class RewardCenterAdapter {
 public:
  struct Listener {
    std::function<void(const std::string& quantity)> reward;
    std::function<void()> rewardCenterOpened, rewardCenterClosed;
    std::function<void(const std::string& text)> surveyAvailable;
  };

  explicit RewardCenterAdapter(SurveyProvider& provider) : provider_(provider) {}

  void Initialise(const std::string& apiKey, const std::string& playerId) {
    provider_.Configure({{"apiKey", apiKey}, {"userId", playerId}});
  }
  void SetListener(Listener listener);
  void ClearListener() { provider_.SetListener(nullptr); }
  bool IsSurveyAvailable() const { return provider_.IsSurveyAvailable(); }
  void ShowRewardCenter() { provider_.Show(""); }

 private:
  SurveyProvider& provider_;
};

}  // namespace hilo

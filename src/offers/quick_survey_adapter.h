#pragma once
// The quick-survey provider: a survey (reward mode) or a wall of surveys (offerwall mode) with
// an on-screen indicator; reports a finished survey with a comma-separated info text.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/survey_provider.h"

namespace hilo {

struct QuickSurveyParameters {
  bool offerwallMode = false;
  int32_t indPadding = 0;
  bool releaseMode = true;
  bool rewardMode = false;
  int32_t indicatorPosition = 0;  // index into the provider's position list
  std::string requestUUID;
  std::vector<std::pair<std::string, std::string>> userAttributes;
};

class QuickSurveyAdapter {
 public:
  struct Events {
    std::function<void(const std::string& info)> surveyCompleted;
    std::function<void()> surveyOpened, surveyClosed, surveyNotAvailable, userNotEligible, userRejectedSurvey;
  };

  explicit QuickSurveyAdapter(SurveyProvider& provider) : provider_(provider) {}

  // The API key, then the parameters in the order the provider takes them.
  void Initialise(const std::string& apiKey, const QuickSurveyParameters& p);
  void Show() { provider_.Show(""); }
  void Hide() { provider_.Hide(); }
  void Subscribe(Events events);
  void Unsubscribe() { provider_.SetListener(nullptr); }

 private:
  SurveyProvider& provider_;
};

}  // namespace hilo

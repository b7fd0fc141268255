/*
 * Flattens the typed quick-survey parameters into text key/value pairs for the provider, and
 * routes the provider's events to the callbacks of an Events set. The listener owns that set,
 * since Subscribe moves it into the lambda. Callbacks that were left empty are skipped, so a
 * subscriber may fill in just those it needs.
 */
#include "offers/quick_survey_adapter.h"

namespace hilo {

namespace {
const char* Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

void QuickSurveyAdapter::Initialise(const std::string& apiKey, const QuickSurveyParameters& p) {
  SurveyParameters params = {
      {"apiKey", apiKey},
      {"offerwallMode", Bool(p.offerwallMode)},
      {"indPadding", std::to_string(p.indPadding)},
      {"releaseMode", Bool(p.releaseMode)},
      {"rewardMode", Bool(p.rewardMode)},
      {"indicatorPosition", std::to_string(p.indicatorPosition)},
      {"requestUUID", p.requestUUID},
  };
  // The attributes go in after the fixed settings and keep their order; a repeated key is added
  // again, not merged.
  for (const auto& [key, value] : p.userAttributes) params.emplace_back(key, value);
  provider_.Configure(params);
}

void QuickSurveyAdapter::Subscribe(Events events) {
  provider_.SetListener([events = std::move(events)](const SurveyEvent& e) {
    auto call = [](const std::function<void()>& f) {
      // Calling an empty std::function throws, hence the test.
      if (f) f();
    };
    switch (e.kind) {
      case SurveyEvent::Kind::Completed:
        if (events.surveyCompleted) events.surveyCompleted(e.text);
        break;
      case SurveyEvent::Kind::Opened: call(events.surveyOpened); break;
      case SurveyEvent::Kind::Closed: call(events.surveyClosed); break;
      case SurveyEvent::Kind::NotAvailable: call(events.surveyNotAvailable); break;
      case SurveyEvent::Kind::NotEligible: call(events.userNotEligible); break;
      case SurveyEvent::Kind::Rejected: call(events.userRejectedSurvey); break;
      case SurveyEvent::Kind::PlacementReady:
      case SurveyEvent::Kind::Availability:
        break;  // not this provider's
    }
  });
}

}  // namespace hilo

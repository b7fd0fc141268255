/*
 * Splits the provider's events into two callbacks. A placement text is parsed first and passed on
 * with its problem text, which is empty when the record was readable; a completed survey's text
 * goes on unparsed. Other event kinds are ignored.
 */
#include "offers/survey_wall_adapter.h"

namespace hilo {

void SurveyWallAdapter::SetCallbacks(std::function<void(const SurveyWallPlacement&, const std::string&)> placementReady,
                                     std::function<void(const std::string&)> reward) {
  provider_.SetListener([placementReady = std::move(placementReady), reward = std::move(reward)](const SurveyEvent& e) {
    if (e.kind == SurveyEvent::Kind::PlacementReady && placementReady) {
      std::string problem;
      SurveyWallPlacement p = ParseSurveyWallPlacement(e.text, &problem);
      placementReady(p, problem);
    } else if (e.kind == SurveyEvent::Kind::Completed && reward) {
      reward(e.text);
    }
  });
}

}  // namespace hilo

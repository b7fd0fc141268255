#pragma once
// The placement-based survey wall: a placement that is ready can show the wall; rewards arrive
// as reward records.
#include <functional>
#include <string>

#include "offers/survey_reports.h"
#include "platform/survey_provider.h"

namespace hilo {

class SurveyWallAdapter {
 public:
  explicit SurveyWallAdapter(SurveyProvider& provider) : provider_(provider) {}

  void Configure(const std::string& apiToken) { provider_.Configure({{"apiToken", apiToken}}); }
  // The placement record as the provider sent it is read here; the reward record is handed on
  // as it came, for the caller's reader (it decides what a refused record means).
  void SetCallbacks(std::function<void(const SurveyWallPlacement&, const std::string& problem)> placementReady,
                    std::function<void(const std::string& record)> reward);
  void ClearCallbacks() { provider_.SetListener(nullptr); }
  void SetUniqueUserIdentifier(const std::string& id) { provider_.Configure({{"uniqueUserIdentifier", id}}); }
  void InitialisePlacement(const std::string& placementIdentifier) { provider_.Request(placementIdentifier); }
  void ShowSurveyWall(const SurveyWallPlacement& placement) { provider_.Show(std::to_string(placement.placementCode)); }

 private:
  SurveyProvider& provider_;
};

}  // namespace hilo

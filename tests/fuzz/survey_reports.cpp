// Fuzz target: the survey providers' reward reports. The first byte picks the report kind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "offers/survey_reports.h"

// The bytes after the first are the report's text, handed to the parser of the picked kind;
// results and problems go unchecked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const hilo::SurveyReportLimits limits;
  std::string problem;
  switch (data[0] % 5) {
    case 0: hilo::ParseRewardAmount(text, 100000, &problem); break;
    case 1:
      // The one kind that takes two steps: the reward is worked out only from a completion that
      // could be split, as there is nothing to dereference otherwise.
      if (auto c = hilo::SplitQuickSurveyCompletion(text, limits, &problem)) hilo::QuickSurveyReward(*c, limits, &problem);
      break;
    case 2: hilo::ParseSurveyWallPlacement(text, &problem); break;
    case 3: hilo::ParseSurveyWallReward(text, limits, &problem); break;
    default: hilo::ParseRewardCenterQuantity(text, limits, &problem); break;
  }
  return 0;
}

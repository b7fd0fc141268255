#pragma once
// Readers of the survey providers' reward reports. Each provider reports in its own format; a
// report that cannot be read, or that asks for an amount no survey pays, is refused with the
// reason (the caller logs it) and pays nothing. Plain functions of the text: no state, no I/O.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hilo {

struct SurveyReportLimits {
  int32_t maxAmount = 100000;      // coins one survey may pay
  size_t maxReportBytes = 4096;    // a whole report
  size_t maxFieldBytes = 64;       // a name shown in the toast
};

// A whole number of coins: optional blanks around decimal digits (an explicit '+' allowed).
// Refused: empty, a fraction, a sign other than '+', other characters, above the limit.
std::optional<int32_t> ParseRewardAmount(std::string_view text, int32_t maxAmount, std::string* problem);

// The quick-survey provider's completion info: comma-separated fields read by position; fields
// after the sixth are ignored.
struct QuickSurveyCompletion {
  std::string cpa, ir, loi, surveyClass, rewardName, rewardValue;
};
// Null when the info has fewer than six fields or is longer than the limit.
std::optional<QuickSurveyCompletion> SplitQuickSurveyCompletion(std::string_view info, const SurveyReportLimits& limits,
                                                                std::string* problem);

// The amount (field 6) and the reward name (field 5) the toast ends with.
struct SurveyReward {
  int32_t amount = 0;
  std::string unit;
};
std::optional<SurveyReward> QuickSurveyReward(const QuickSurveyCompletion& completion, const SurveyReportLimits& limits,
                                              std::string* problem);

// The survey wall's records, JSON objects:
//   placement {"placementCode": int, "surveyWallAvailable": bool}
//   reward    {"amount": int, "currencyName": string, "transactionId": string}
struct SurveyWallPlacement {
  int32_t placementCode = -1;  // -1: no placement
  bool surveyWallAvailable = false;
};
// An unreadable record is no placement (code -1).
SurveyWallPlacement ParseSurveyWallPlacement(std::string_view record, std::string* problem);

struct SurveyWallReward {
  int32_t amount = 0;
  std::string currencyName;
  std::string transactionId;
};
std::optional<SurveyWallReward> ParseSurveyWallReward(std::string_view record, const SurveyReportLimits& limits,
                                                      std::string* problem);

// The reward centre's quantity text.
std::optional<int32_t> ParseRewardCenterQuantity(std::string_view quantity, const SurveyReportLimits& limits,
                                                 std::string* problem);

}  // namespace hilo

/*
 * Turns the providers' report texts into amounts, names and placements, or into an empty or
 * default result with the reason in problem. A quick-survey report takes two calls,
 * SplitQuickSurveyCompletion and then QuickSurveyReward, while the survey wall's JSON records go
 * through ReadRecord. ParseRewardAmount reads the digits of quick-survey and reward-centre texts;
 * the wall's amount is a JSON number with range checks of its own.
 */
#include "offers/survey_reports.h"

#include <nlohmann/json.hpp>

#include "offers/json_depth.h"

namespace hilo {

using json = nlohmann::json;

namespace {

// Returns false so that a check such as NameOk can give its reason and fail in one statement; with
// a null problem the reason is dropped.
bool Fail(std::string* problem, std::string why) {
  if (problem) *problem = std::move(why);
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A printable name without control characters, within the limit.
bool NameOk(const std::string& name, size_t limit, std::string* problem, const char* what) {
  if (name.size() > limit) return Fail(problem, std::string(what) + " longer than " + std::to_string(limit) + " bytes");
  // With a signed char, the bytes of a UTF-8 name from 0x80 up would be negative and fail the <
  // 0x20 test; unsigned char lets them pass.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return Fail(problem, std::string(what) + " holds a control character");
  return true;
}

// Records are small; a deeply nested or long one is refused before the JSON reader sees it.
std::optional<json> ReadRecord(std::string_view record, size_t maxBytes, std::string* problem) {
  if (record.size() > maxBytes) {
    Fail(problem, "record longer than " + std::to_string(maxBytes) + " bytes");
    return std::nullopt;
  }
  if (JsonDepth(record, 8) > 8) {
    Fail(problem, "record nested too deeply");
    return std::nullopt;
  }
  // The last argument turns parse exceptions off, so malformed text comes back as a discarded
  // value. A valid array or bare number is refused as well, because the callers look fields up by
  // key.
  json j = json::parse(record.begin(), record.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    Fail(problem, "record is not a JSON object");
    return std::nullopt;
  }
  return j;
}

}  // namespace

std::optional<int32_t> ParseRewardAmount(std::string_view text, int32_t maxAmount, std::string* problem) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  std::string_view t = text.substr(b, e - b);
  // One '+' goes before the empty test: " +250 " reads as 250, "+" alone counts as empty, and
  // "+-5" is refused as negative.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) {
    Fail(problem, "amount is empty");
    return std::nullopt;
  }
  if (t[0] == '-') {
    Fail(problem, "amount is negative");
    return std::nullopt;
  }
  int64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') {
      Fail(problem, "amount is not a whole number");
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    // Testing after each digit keeps value at or below maxAmount before the next multiplication,
    // so int64_t cannot overflow however long the text is. With a limit of 100000, "100001" runs
    // 1, 10, 100, 1000, 10000, 100001 and is refused at the last digit. It also makes the final
    // cast lossless.
    if (value > maxAmount) {
      Fail(problem, "amount above " + std::to_string(maxAmount));
      return std::nullopt;
    }
  }
  return static_cast<int32_t>(value);
}

std::optional<QuickSurveyCompletion> SplitQuickSurveyCompletion(std::string_view info, const SurveyReportLimits& limits,
                                                                std::string* problem) {
  if (info.size() > limits.maxReportBytes) {
    Fail(problem, "completion info longer than " + std::to_string(limits.maxReportBytes) + " bytes");
    return std::nullopt;
  }
  std::string fields[6];
  size_t count = 0, start = 0;
  // Empty fields count, so "a,b,,d,Coins,250,x" gives an empty third field, 250 as the sixth, and
  // never reaches x. An empty info yields one empty field and is refused below.
  while (count < 6) {
    size_t comma = info.find(',', start);
    fields[count++] = std::string(info.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count < 6) {
    Fail(problem, "completion info has " + std::to_string(count) + " fields, not 6");
    return std::nullopt;
  }
  return QuickSurveyCompletion{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
}

std::optional<SurveyReward> QuickSurveyReward(const QuickSurveyCompletion& completion, const SurveyReportLimits& limits,
                                              std::string* problem) {
  if (!NameOk(completion.rewardName, limits.maxFieldBytes, problem, "reward name")) return std::nullopt;
  auto amount = ParseRewardAmount(completion.rewardValue, limits.maxAmount, problem);
  if (!amount) return std::nullopt;
  return SurveyReward{*amount, completion.rewardName};
}

SurveyWallPlacement ParseSurveyWallPlacement(std::string_view record, std::string* problem) {
  SurveyWallPlacement out;
  auto j = ReadRecord(record, 1024, problem);
  if (!j) return out;
  auto code = j->find("placementCode");
  // A code of -1 passes, so a record can itself report no placement without setting a problem;
  // anything lower is refused.
  if (code == j->end() || !code->is_number_integer() || code->get<int64_t>() < -1 || code->get<int64_t>() > INT32_MAX) {
    Fail(problem, "placement code missing or out of range");
    return out;
  }
  out.placementCode = static_cast<int32_t>(code->get<int64_t>());
  auto available = j->find("surveyWallAvailable");
  // A missing or non-boolean flag reads as false and sets no problem; the placement code is still
  // returned.
  out.surveyWallAvailable = available != j->end() && available->is_boolean() && available->get<bool>();
  return out;
}

std::optional<SurveyWallReward> ParseSurveyWallReward(std::string_view record, const SurveyReportLimits& limits,
                                                      std::string* problem) {
  auto j = ReadRecord(record, limits.maxReportBytes, problem);
  if (!j) return std::nullopt;
  SurveyWallReward out;
  auto amount = j->find("amount");
  if (amount == j->end()) {
    Fail(problem, "reward amount missing");
    return std::nullopt;
  }
  // The JSON type decides, not the value: 250.0 and "250" are both refused.
  if (!amount->is_number_integer()) {
    Fail(problem, "reward amount is not a whole number");
    return std::nullopt;
  }
  // Unsigned JSON numbers above INT64_MAX read as huge, never wrap to small ones.
  if (amount->is_number_unsigned() ? amount->get<uint64_t>() > uint64_t(limits.maxAmount)
                                   : amount->get<int64_t>() > limits.maxAmount) {
    Fail(problem, "amount above " + std::to_string(limits.maxAmount));
    return std::nullopt;
  }
  // An unsigned amount has passed the limit by now, so reading it as int64_t cannot change it.
  if (amount->get<int64_t>() < 0) {
    Fail(problem, "amount is negative");
    return std::nullopt;
  }
  out.amount = static_cast<int32_t>(amount->get<int64_t>());
  auto currency = j->find("currencyName");
  auto transaction = j->find("transactionId");
  if (currency == j->end() || !currency->is_string()) {
    Fail(problem, "currency name missing");
    return std::nullopt;
  }
  // An empty id is refused because the caller recognises repeated rewards by it.
  if (transaction == j->end() || !transaction->is_string() || transaction->get<std::string>().empty()) {
    Fail(problem, "transaction id missing");
    return std::nullopt;
  }
  out.currencyName = currency->get<std::string>();
  out.transactionId = transaction->get<std::string>();
  // The control character check matters for the transaction id: ids are stored one per line, and a
  // newline inside one would split it in two when the list is read back.
  if (!NameOk(out.currencyName, limits.maxFieldBytes, problem, "currency name") ||
      !NameOk(out.transactionId, limits.maxFieldBytes, problem, "transaction id"))
    return std::nullopt;
  return out;
}

std::optional<int32_t> ParseRewardCenterQuantity(std::string_view quantity, const SurveyReportLimits& limits,
                                                 std::string* problem) {
  if (quantity.size() > limits.maxFieldBytes) {
    Fail(problem, "quantity longer than " + std::to_string(limits.maxFieldBytes) + " bytes");
    return std::nullopt;
  }
  return ParseRewardAmount(quantity, limits.maxAmount, problem);
}

}  // namespace hilo

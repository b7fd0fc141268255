// The providers' reward reports: what each reader takes and what it refuses, as tables.
#include <gtest/gtest.h>

#include <string>

#include "offers/survey_reports.h"

namespace hilo {
namespace {

// Runs the readers of the providers' reports over tables of accepted and refused texts. The plain
// amount reader comes first, then the quick survey's comma-separated line, which is split into
// strings and only then turned into a reward, then the survey wall's JSON records and the reward
// centre's bare quantity. Readers of rewards return an empty optional on refusal and must also
// give a reason in the problem string, whereas the placement reader falls back to a placement of
// -1. Apart from the first test, which passes its limit directly, the reward tests use the default
// SurveyReportLimits.
struct AmountCase {
  const char* text;
  // Empty means the text must be refused, which is not the same as an accepted 0.
  std::optional<int32_t> amount;
};

TEST(RewardAmount, WholeNumbersWithinTheLimitOnly) {
  // The limit of 100000 is itself allowed. Space around the number is dropped but not inside it,
  // and any minus sign is refused, even in "-0". 4294967446 is 2^32 + 150, so a reader that cut it
  // to 32 bits would wrongly pay 150; 2147483648 is one more than int32_t can hold.
  const AmountCase cases[] = {
      {"150", 150},  {"0", 0},      {" 42 ", 42},   {"+7", 7},       {"000150", 150}, {"100000", 100000},
      {"100001", {}}, {"-50", {}},  {"-0", {}},     {"1.5", {}},     {"150.0", {}},   {"1e3", {}},
      {"", {}},      {"   ", {}},   {"+", {}},      {"lots", {}},    {"15O", {}},     {"0x10", {}},
      {"99999999999", {}}, {"4294967446", {}}, {"2147483648", {}}, {"1 50", {}}, {"\t12\t", 12},
  };
  for (const AmountCase& c : cases) {
    // Fresh for each row, so a reason left by an earlier refusal cannot satisfy the check below.
    std::string problem;
    auto got = ParseRewardAmount(c.text, 100000, &problem);
    EXPECT_EQ(got, c.amount) << "'" << c.text << "'";
    if (!c.amount) {
      EXPECT_FALSE(problem.empty()) << c.text;
    }
  }
}

TEST(QuickSurveyCompletion, ReadsSixFieldsByPositionAndIgnoresTheRest) {
  SurveyReportLimits limits;
  std::string problem;
  // Eight fields go in; the sixth is the value, and "extra" and "more" must not disturb the first
  // six.
  auto c = SplitQuickSurveyCompletion("0.85,35,12,standard,Points,150,extra,more", limits, &problem);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cpa, "0.85");
  EXPECT_EQ(c->ir, "35");
  EXPECT_EQ(c->loi, "12");
  EXPECT_EQ(c->surveyClass, "standard");
  EXPECT_EQ(c->rewardName, "Points");
  EXPECT_EQ(c->rewardValue, "150");
  // Splitting keeps all fields as text; the amount is parsed and checked only in this second step.
  auto reward = QuickSurveyReward(*c, limits, &problem);
  ASSERT_TRUE(reward);
  EXPECT_EQ(reward->amount, 150);
  EXPECT_EQ(reward->unit, "Points");
}

TEST(QuickSurveyCompletion, RefusesWhatNoSurveySends) {
  SurveyReportLimits limits;
  const char* refused[] = {
      "",                                  // nothing
      "0.85,35,12,standard,Points",        // five fields
      "0.85,35,12,standard,Points,-50",    // negative
      "0.85,35,12,standard,Points,lots",   // not a number
      "0.85,35,12,standard,Points,",       // empty value
      "0.85,35,12,standard,Points,99999999999",
      "0.85,35,12,standard,Points\n\x1b[2J,150",  // a control character in the toast text
  };
  for (const char* info : refused) {
    std::string problem;
    auto c = SplitQuickSurveyCompletion(info, limits, &problem);
    // Either step may refuse. When the split already failed, the second call is skipped and the
    // reason must come from the split; "lots" is an example that can split and then fail as an
    // amount.
    bool paid = c && QuickSurveyReward(*c, limits, &problem);
    EXPECT_FALSE(paid) << info;
    EXPECT_FALSE(problem.empty()) << info;
  }
  std::string problem;
  // Length is bounded twice: a line of over 5000 characters does not even split, while a
  // 100-character reward name splits and is refused when the reward is read.
  EXPECT_FALSE(SplitQuickSurveyCompletion("0.85,35,12,standard," + std::string(5000, 'P') + ",150", limits, &problem));
  auto longName = SplitQuickSurveyCompletion("0.85,35,12,standard," + std::string(100, 'P') + ",150", limits, &problem);
  ASSERT_TRUE(longName);
  EXPECT_FALSE(QuickSurveyReward(*longName, limits, &problem));
}

TEST(SurveyWallRecords, PlacementsThatCannotBeReadAreNoPlacement) {
  struct Case {
    const char* record;
    int32_t code;
    bool available;
  };
  // Without a readable code the result is -1 and unavailable, even if the record says the wall is
  // available. A code of -1 written in the record counts as read, so its flag is kept. A flag that
  // is missing or is not a boolean reads as false, and 3000000000 does not fit int32_t.
  const Case cases[] = {
      {R"({"placementCode": 7, "surveyWallAvailable": true})", 7, true},
      {R"({"placementCode": 7, "surveyWallAvailable": false})", 7, false},
      {R"({"placementCode": 7})", 7, false},
      {R"({"placementCode": 7, "surveyWallAvailable": "yes"})", 7, false},
      {R"({"placementCode": -1, "surveyWallAvailable": true})", -1, true},
      {R"({"placementCode": -2})", -1, false},
      {R"({"placementCode": 3000000000})", -1, false},
      {R"({"placementCode": "7"})", -1, false},
      {R"({"surveyWallAvailable": true})", -1, false},
      {"[]", -1, false},
      {"not json", -1, false},
  };
  for (const Case& c : cases) {
    std::string problem;
    SurveyWallPlacement p = ParseSurveyWallPlacement(c.record, &problem);
    EXPECT_EQ(p.placementCode, c.code) << c.record;
    EXPECT_EQ(p.surveyWallAvailable, c.available) << c.record;
  }
}

TEST(SurveyWallRecords, RewardRecords) {
  SurveyReportLimits limits;
  std::string problem;
  // The currency name is handed through as sent; "Gems" is as good as "Coins" here.
  auto ok = ParseSurveyWallReward(R"({"amount": 150, "currencyName": "Gems", "transactionId": "t1"})", limits, &problem);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->amount, 150);
  EXPECT_EQ(ok->currencyName, "Gems");
  EXPECT_EQ(ok->transactionId, "t1");

  // Each of the three members is required, and the amount must be a JSON whole number, so "150" in
  // quotes fails. In these raw strings \n is a JSON escape: the name turns into one with a real
  // line break only once parsed.
  const std::string refused[] = {
      R"({"amount": -50, "currencyName": "Coins", "transactionId": "t"})",
      R"({"amount": 99999999999, "currencyName": "Coins", "transactionId": "t"})",
      R"({"amount": 18446744073709551615, "currencyName": "Coins", "transactionId": "t"})",
      R"({"amount": 100001, "currencyName": "Coins", "transactionId": "t"})",
      R"({"amount": 1.5, "currencyName": "Coins", "transactionId": "t"})",
      R"({"amount": "150", "currencyName": "Coins", "transactionId": "t"})",
      R"({"currencyName": "Coins", "transactionId": "t"})",
      R"({"amount": 150, "transactionId": "t"})",
      R"({"amount": 150, "currencyName": "Coins"})",
      R"({"amount": 150, "currencyName": "Coins", "transactionId": ""})",
      R"({"amount": 150, "currencyName": ")" + std::string(5000, 'C') + R"(", "transactionId": "t"})",
      R"({"amount": 150, "currencyName": "Co\nins", "transactionId": "t"})",
      R"({"amount": 150, "currencyName": "Coins", "transactionId": "t")",  // cut short
      std::string(50, '{') + std::string(50, '}'),
      "150",
  };
  for (const std::string& r : refused) {
    // The string is shared by all rows, so it is emptied to prove that this very record produced a
    // reason.
    problem.clear();
    EXPECT_FALSE(ParseSurveyWallReward(r, limits, &problem)) << r.substr(0, 80);
    EXPECT_FALSE(problem.empty()) << r.substr(0, 80);
  }
}

TEST(RewardCenterQuantity, AWholeNumberOfCoins) {
  SurveyReportLimits limits;
  std::string problem;
  EXPECT_EQ(ParseRewardCenterQuantity("150", limits, &problem), 150);
  // Zero is a valid quantity and comes back as a value; the texts below must come back empty. The
  // run of 5000 sevens checks that sheer length is refused too.
  EXPECT_EQ(ParseRewardCenterQuantity("0", limits, &problem), 0);
  for (const std::string& q : {std::string("-50"), std::string("lots"), std::string(""), std::string("2.5"),
                              std::string("99999999999"), std::string(5000, '7')})
    EXPECT_FALSE(ParseRewardCenterQuantity(q, limits, &problem)) << q.substr(0, 20);
}

}  // namespace
}  // namespace hilo

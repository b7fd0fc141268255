// The operator's endpoints served beside the backend: documents, probe, geolocation, payout forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "server/payouts.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;

TEST(OperatorEndpoints, DocumentsProbeAndGeolocationComeFromConfiguration) {
  ScratchDir cfg;
  std::string geo = cfg.Path("geo.json");
  std::ofstream(geo) << R"({"default":{"country":"India","countryCode":"IN"},
                           "byAddress":{"127.0.0.1":{"country":"Germany","countryCode":"DE"}}})";
  ServerFixture plain;
  ServerFixture mapped([&](server::ServerOptions& o) { o.geoConfigPath = geo; });

  auto raw = plain.Raw();
  auto probe = raw.Get("/probe");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
  EXPECT_GT(probe->body.size(), 5000u);
  EXPECT_NE(probe->body.find("<html"), std::string::npos);

  auto rc = json::parse(raw.Get("/remote-config")->body);
  for (const char* key : {"VarnixAppPackageId", "LatestVersion", "AppForceUpdate", "AppPrivacyPolicyLink",
                          "AppTermsOfServiceLink", "AppFeedbackEmail", "IncentivizeRating", "ShowRatingsPage",
                          "Show_Incentivize_Rating_Page_When_User_Have_More_Than_That_Coins"})
    EXPECT_TRUE(rc.contains(key)) << key;
  EXPECT_EQ(rc["LatestVersion"], "1.0");
  EXPECT_EQ(rc["AppForceUpdate"], false);
  EXPECT_TRUE(rc["ShowRatingsPage"].is_number_integer());

  auto offers = json::parse(raw.Get("/AppDataJsonFile.txt")->body);
  ASSERT_TRUE(offers.contains("US"));
  for (auto& [country, apps] : offers.items()) {
    EXPECT_EQ(country.size(), 2u);
    for (auto& [slot, app] : apps.items()) {
      EXPECT_EQ(slot.rfind("app", 0), 0u);
      EXPECT_TRUE(app["PromotionalUrl"].is_string()) << country << " " << slot;
      EXPECT_TRUE(app["stayTimeInSec"].is_number_integer()) << country << " " << slot;
      EXPECT_TRUE(app["isRegistrationRequired"].is_boolean()) << country << " " << slot;
    }
  }

  auto us = json::parse(raw.Get("/geo")->body);
  EXPECT_EQ(us["country"], "United States");
  EXPECT_EQ(us["countryCode"], "US");
  auto in = json::parse(raw.Get("/geo?ip=10.0.0.2")->body);
  EXPECT_EQ(in["countryCode"], "IN");
  // The answer follows the caller's address; addresses not listed get the default.
  auto de = json::parse(mapped.Raw().Get("/geo")->body);
  EXPECT_EQ(de["country"], "Germany");
  EXPECT_EQ(de["countryCode"], "DE");
  EXPECT_EQ(json::parse(mapped.Raw().Get("/geo?ip=192.0.2.9")->body)["countryCode"], "IN");
}

TEST(OperatorEndpoints, PayoutFormsAreRecordedAndListedWithTheirBackingPurchase) {
  ServerFixture fx;
  Client buyer(fx.Url());
  ASSERT_TRUE(buyer.LoginDevice("buyer").value);
  ASSERT_TRUE(buyer.Add("CO", 20000).value);
  ASSERT_TRUE(buyer.Purchase("1 USD For Tier 1 Countries", 2000).value);  // both lists' price
  ASSERT_TRUE(buyer.Purchase("1 USD For Tier 2 Countries", 3000).value);  // PayPal's price
  ASSERT_TRUE(buyer.Purchase("3 USD For Tier 3 Countries", 8500).value);  // Paytm's price

  auto raw = fx.Raw();
  auto post = [&](const char* path, httplib::Params fields) {
    auto res = raw.Post(path, fields);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  };
  auto paypal = [&](const std::string& amount, const std::string& player) {
    return httplib::Params{{"FullNameFieldValue", "Asha Rao"},       {"PaypalEmailFieldValue", "asha@example.com"},
                           {"DollarAmountValue", amount},            {"PlayfabIdValue", player},
                           {"UserCountryValue", "United States"},    {"UserPayoutDateValue", "3/7/2024 9:05:41 PM"},
                           {"GameNameValue", "Hi-Lo Dice"}};
  };
  auto paytm = [&](const std::string& amount, const std::string& player) {
    return httplib::Params{{"FullNameFieldValue", "Ravi K"},   {"PaytmNumberFieldValue", "9876543210"},
                           {"RupeesAmountValue", amount},      {"PlayfabIdValue", player},
                           {"UserCountryValue", "India"},      {"UserPayoutDateValue", "3/7/2024 9:05:41 PM"},
                           {"GameNameValue", "Hi-Lo Dice"}};
  };
  post("/PaypalPayout.php", paypal("1", buyer.playerId));   // backed by a 1 USD purchase
  post("/PaypalPayout.php", paypal("1", buyer.playerId));   // backed by the second 1 USD purchase
  post("/PaypalPayout.php", paypal("1", buyer.playerId));   // no purchase left
  post("/PaytmPayout.php", paytm("150", buyer.playerId));   // 3 USD at the Paytm price
  post("/PaytmPayout.php", paytm("250", buyer.playerId));   // never bought
  post("/PaypalPayout.php", paypal("1", "SOMEONEELSE"));    // another player's claim
  post("/PaytmPayout.php", {{"FullNameFieldValue", "Local Form"}, {"PaytmMobileNumberFieldValue", "1234567890"},
                            {"RupeesAmountValue", "10"}, {"LocationCoordinateValue", "0 , 0"}});

  buyer.backend.reset();
  fx.server->Stop();
  auto rows = server::ListPayouts(fx.DataDir());
  ASSERT_EQ(rows.size(), 7u);
  const bool expected[] = {true, true, false, true, false, false, false};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].matched, expected[i]) << "payout " << i + 1;
  EXPECT_EQ(rows[0].method, "PayPal");
  EXPECT_EQ(rows[0].account, "asha@example.com");
  EXPECT_EQ(rows[0].country, "United States");
  EXPECT_EQ(rows[3].itemId, "3 USD For Tier 3 Countries");
  EXPECT_EQ(rows[6].account, "1234567890");

  // The CLI lists the same.
  std::string cmd = HiloServerBinary() + " payouts --data-dir " + fx.dir.Path("data");
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << cmd;
  size_t lines = std::count(out.begin(), out.end(), '\n');
  EXPECT_EQ(lines, 8u) << out;  // header + 7
  EXPECT_NE(out.find("\tyes\t1 USD For Tier 1 Countries\t"), std::string::npos) << out;
  EXPECT_NE(out.find("\t250\t"), std::string::npos) << out;
}

}  // namespace
}  // namespace hilo::servertest

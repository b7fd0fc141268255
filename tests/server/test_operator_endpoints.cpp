// The operator's endpoints served beside the backend: documents, probe, geolocation, payout forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "server/payouts.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;

// Two servers answer the same paths. The first runs on the fixture's own settings and the second
// differs only in its geolocation file, so a different /geo answer can only come from that file.
TEST(OperatorEndpoints, DocumentsProbeAndGeolocationComeFromConfiguration) {
  ScratchDir cfg;
  std::string geo = cfg.Path("geo.json");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // server that gets its path is started.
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
  // Asserted before the loop, which would pass without checking anything if the list were empty.
  ASSERT_TRUE(offers.contains("US"));
  for (auto& [country, apps] : offers.items()) {
    EXPECT_EQ(country.size(), 2u);
    for (auto& [slot, app] : apps.items()) {
      // A search limited to position 0 is a prefix test: "app1" gives 0, while "myapp" gives npos
      // and fails.
      EXPECT_EQ(slot.rfind("app", 0), 0u);
      EXPECT_TRUE(app["PromotionalUrl"].is_string()) << country << " " << slot;
      EXPECT_TRUE(app["stayTimeInSec"].is_number_integer()) << country << " " << slot;
      EXPECT_TRUE(app["isRegistrationRequired"].is_boolean()) << country << " " << slot;
    }
  }

  auto us = json::parse(raw.Get("/geo")->body);
  EXPECT_EQ(us["country"], "United States");
  EXPECT_EQ(us["countryCode"], "US");
  // The ip parameter is looked up in place of the caller's address, which got US just above.
  auto in = json::parse(raw.Get("/geo?ip=10.0.0.2")->body);
  EXPECT_EQ(in["countryCode"], "IN");
  // The answer follows the caller's address; addresses not listed get the default.
  auto de = json::parse(mapped.Raw().Get("/geo")->body);
  EXPECT_EQ(de["country"], "Germany");
  EXPECT_EQ(de["countryCode"], "DE");
  // This address has no entry, so the default answers, although the caller's own address would
  // give DE.
  EXPECT_EQ(json::parse(mapped.Raw().Get("/geo?ip=192.0.2.9")->body)["countryCode"], "IN");
}

}  // namespace
}  // namespace hilo::servertest

// The country tier: stored tier first, then the backend's "CT", then the country lookup (mobile
// network before the internet address); and the country locator.
#include <nlohmann/json.hpp>

#include "hub/country_lookup.h"
#include "start/country_tier.h"
#include "start/ip_address_locater.h"
#include "start/user_country_tier_finder_script.h"
#include "start_fixture.h"

namespace hilo::test {
namespace {

class CountryTierTest : public StartFlowTest {
 protected:
  std::string Geo() { return H().Host().Svc().config["geolocationUrl"].get<std::string>(); }
  void Answer(const std::string& body, long status = 200) { H().Http().SetResponse(Geo(), HttpResponse{status, body, ""}); }
  static std::string CountryJson(const std::string& name, const std::string& code) {
    return nlohmann::json{{"country", name}, {"countryCode", code}}.dump();
  }
  size_t GeoRequests() {
    size_t n = 0;
    for (auto& r : H().Http().Requests()) n += r.url == Geo();
    return n;
  }
  std::vector<int32_t> TierReports() {
    std::vector<int32_t> out;
    for (auto& c : H().Backend().CallsOf("AddCurrency"))
      if (c.request["currencyCode"] == "CT") out.push_back(c.request["amount"].get<int32_t>());
    return out;
  }
  int32_t StoredTier() { return H().Store().GetInt("UserCountryTierKey"); }
  UserCountryTierFinderScript& Finder() { return *H().Rt().Find<UserCountryTierFinderScript>(); }
};

TEST(CountryTierLists, DefaultListsAndTheirOrder) {
  const auto& lists = DefaultTierCountries();
  EXPECT_EQ(lists[0].size(), 5u);
  EXPECT_EQ(lists[1].size(), 28u);
  EXPECT_EQ(lists[2].size(), 134u);
  EXPECT_EQ(lists[3].size(), 17u);
  struct Case {
    const char* code;
    int tier;
  } cases[] = {{"US", 1}, {"UK", 1}, {"GB", 1}, {"DE", 2}, {"SK", 2}, {"IN", 3}, {"IR", 3},  // IR is in 3 and 4
               {"VN", 3}, {"SA", 4}, {"DZ", 4}, {"ZZ", 4}, {"", 4},  {"us", 4}};             // exact, case-sensitive
  for (const auto& c : cases) EXPECT_EQ(CountryTierOf(c.code, lists), c.tier) << c.code;
}

TEST(CountryTierLists, AnswerParsing) {
  auto a = ParseGeoAnswer(R"({"country":"India","countryCode":"IN","query":"1.2.3.4"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->country, "India");
  EXPECT_EQ(a->countryCode, "IN");
  auto noCode = ParseGeoAnswer(R"({"country":"Nowhere","countryCode":7})");
  ASSERT_TRUE(noCode);
  EXPECT_FALSE(noCode->countryCode);
  for (const char* bad : {"", "not json", "[1,2]", "\"US\"", "{\"countryCode\":"}) EXPECT_FALSE(ParseGeoAnswer(bad)) << bad;
}

// A new player with no stored tier and "CT" 0: the country decides, the tier is stored and added.
TEST_F(CountryTierTest, FoundCountryIsStoredAndReported) {
  struct Case {
    const char* network;
    std::string answer;
    int32_t tier;
  } cases[] = {
      {"us", CountryJson("India", "IN"), 1},           // the mobile network wins over the address
      {"", CountryJson("India", "IN"), 3},
      {"", CountryJson("Saudi Arabia", "SA"), 4},
      {"", CountryJson("Iran", "IR"), 3},
      {"de", CountryJson("United States", "US"), 2},   // upper-cased first
      {"", R"({"country":"Atlantis"})", 4},            // an answer without a code is tier 4
  };
  for (const auto& c : cases) {
    Make();
    H().Device().SetNetworkCountryIso(c.network);
    Answer(c.answer);
    LaunchToHome();
    H().Frames(3);
    SCOPED_TRACE(std::string(c.network) + " " + c.answer);
    EXPECT_EQ(StoredTier(), c.tier);
    EXPECT_EQ(Finder().UserCountryTier, c.tier);
    EXPECT_EQ(TierReports(), std::vector<int32_t>{c.tier});
    EXPECT_EQ(H().Backend().Balance("CT"), c.tier);
  }
}

TEST_F(CountryTierTest, StoredTierIsUsedWithoutAskingAnyone) {
  H().Store().SetInt("UserCountryTierKey", 2);
  LaunchToHome();
  H().Frames(3);
  EXPECT_EQ(Finder().UserCountryTier, 2);
  EXPECT_EQ(H().Backend().CallCount("GetInventory"), 0u);
  EXPECT_TRUE(TierReports().empty());
}

TEST_F(CountryTierTest, BackendTierInRangeIsRestoredWithoutLookupOrReport) {
  H().Backend().SetStartingBalance("CT", 3);
  H().Device().SetNetworkCountryIso("us");
  LaunchToHome();
  H().Frames(3);
  EXPECT_EQ(StoredTier(), 3);
  EXPECT_EQ(Finder().userCountryTierFromBackend, 3);
  EXPECT_TRUE(TierReports().empty());
  EXPECT_EQ(Finder().getUserCountryFromSimCardNetwork, "");  // no lookup ran
}

TEST_F(CountryTierTest, BackendTierOutOfRangeIsAddedAgain) {
  H().Backend().SetStartingBalance("CT", 7);
  H().Device().SetNetworkCountryIso("");
  Answer(CountryJson("Germany", "DE"));
  LaunchToHome();
  H().Frames(3);
  EXPECT_EQ(StoredTier(), 2);
  EXPECT_EQ(TierReports(), std::vector<int32_t>{2});
  EXPECT_EQ(H().Backend().Balance("CT"), 9);  // added, not set: never repaired
}

TEST_F(CountryTierTest, FailedReadsAndReports) {
  // The backend read fails: logged, no tier this time, and the next opening asks again.
  H().Backend().FailNext("GetInventory", BackendErrorCode::ServiceUnavailable);
  LaunchToHome();
  H().Frames(3);
  EXPECT_EQ(StoredTier(), 0);
  EXPECT_TRUE(H().Logged("ServiceUnavailable"));
  EXPECT_EQ(GeoRequests(), 1u);  // the locator's lookup only

  // The report fails: the tier stays on the device, the backend keeps its balance.
  Make();
  // The home screen's visit grant ("RP") goes first; the tier's report is the second add.
  H().Backend().FailNext("AddCurrency", BackendErrorCode::ConnectionError, 2);
  LaunchToHome();
  H().Frames(3);
  EXPECT_EQ(StoredTier(), 1);
  EXPECT_EQ(H().Backend().Balance("CT"), 0);
  EXPECT_TRUE(H().Logged("ConnectionError"));
}

// No mobile network and no usable answer: the tier stays not set (nothing stored or reported)
// rather than fixing the player at tier 4; a later opening with an answer finds it.
TEST_F(CountryTierTest, NoUsableAnswerLeavesTheTierNotSet) {
  H().Device().SetNetworkCountryIso("");
  H().Http().SetResponse(Geo(), ScriptedHttpClient::Unreachable());
  LaunchToHome();
  H().Frames(3);
  EXPECT_EQ(StoredTier(), 0);
  EXPECT_TRUE(TierReports().empty());
  EXPECT_TRUE(H().Logged("Country tier not found: no mobile network and no country answer"));

  Answer(CountryJson("India", "IN"));
  H().Rt().OpenScreen("HomeScene");
  H().Frames(4);
  EXPECT_EQ(StoredTier(), 3);
  EXPECT_EQ(TierReports(), std::vector<int32_t>{3});
}

TEST_F(CountryTierTest, FailedRequestReadsThePreviousAnswerAgain) {
  H().Device().SetNetworkCountryIso("");
  Answer(CountryJson("Saudi Arabia", "SA"), 500);  // an error page is no answer
  LaunchToHome();
  H().Frames(3);
  ASSERT_EQ(StoredTier(), 0);

  auto& finder = Finder();
  finder.JsonDataString = CountryJson("India", "IN");
  H().Http().SetResponse(Geo(), ScriptedHttpClient::Unreachable());
  finder.StartRoutine("GetUserCountry", finder.GetUserCountry());
  H().Frames(3);
  EXPECT_EQ(finder.getUserCountryFromIpAddress, "IN");
  EXPECT_EQ(StoredTier(), 3);
}

TEST_F(CountryTierTest, LocatorKeepsCountryNameAndCode) {
  Answer(CountryJson("India", "IN"));
  LaunchToHome();
  H().Frames(3);
  auto* lookup = H().Rt().Find<CountryLookup>();
  ASSERT_NE(lookup, nullptr);
  EXPECT_EQ(lookup->UserCountry(), "India");
  EXPECT_EQ(lookup->UserCountryCode(), "IN");
  EXPECT_EQ(H().Store().GetString("UserCountryKey"), "India");
  EXPECT_EQ(H().Store().GetString("UserCountryCodeKey"), "IN");

  // Without an answer the locator stays empty and the stored answer is kept.
  H().Http().SetResponse(Geo(), ScriptedHttpClient::Unreachable());
  H().Rt().OpenScreen("HomeScene");
  H().Frames(3);
  auto* again = H().Rt().Find<IpAddressLocater>();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->userCountry, "");
  EXPECT_EQ(H().Store().GetString("UserCountryCodeKey"), "IN");
}

}  // namespace
}  // namespace hilo::test

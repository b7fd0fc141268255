/*
 * Sorts country codes into four tiers and reads the answer of a geolocation service. The tier
 * lists start from built-in defaults, which a component's settings may replace, and are then
 * searched in order. The remaining functions pick the service address, judge the response and
 * extract the country fields.
 */
#include "start/country_tier.h"

#include <nlohmann/json.hpp>

#include "runtime/component.h"

namespace hilo {

const std::array<CountryList, 4>& DefaultTierCountries() {
  // Built once on the first call and kept for the rest of the program, so the returned reference
  // stays valid.
  static const std::array<CountryList, 4> lists = {
      CountryList{"US", "CA", "AU", "UK", "GB"},
      CountryList{"AT", "BE", "CO", "HR", "CZ", "DK", "FI", "FR", "GE", "DE", "IE", "IL", "IT", "KR",
                  "LT", "LU", "MU", "NL", "NZ", "NI", "NO", "PL", "SI", "ES", "SE", "TW", "MK", "SK"},
      CountryList{"AL", "AO", "AR", "AM", "AW", "AZ", "BS", "BH", "BD", "BB", "BY", "BZ", "BJ", "BW", "BR",
                  "BG", "BF", "BI", "KH", "CM", "CV", "TD", "CL", "KM", "CR", "CY", "DJ", "DO", "EC", "EG",
                  "SV", "EE", "ET", "FJ", "GA", "GH", "GR", "GT", "GN", "GW", "GY", "HT", "HN", "HK", "HU",
                  "IS", "IN", "ID", "IR", "IQ", "JM", "JP", "JO", "KZ", "KE", "KI", "LV", "LB", "LS", "LR",
                  "MW", "MY", "MV", "ML", "MT", "MH", "MR", "MX", "MN", "ME", "MA", "MZ", "NA", "NP", "NE",
                  "NG", "OM", "PK", "PW", "PA", "PY", "PE", "PH", "PT", "QA", "RO", "RW", "SN", "RS", "SC",
                  "SL", "SG", "SB", "ZA", "SS", "LK", "SR", "SZ", "CH", "TJ", "TH", "TL", "TG", "TO", "TN",
                  "TR", "TM", "UG", "UA", "AE", "UY", "UZ", "ZM", "AG", "BO", "BA", "BN", "CN", "CG", "CD",
                  "CI", "CW", "GM", "LA", "MO", "FM", "MD", "RU", "LC", "VC", "TZ", "TT", "VE", "VN"},
      CountryList{"DZ", "CF", "CU", "GQ", "ER", "IR", "KP", "KW", "LY", "MG", "PG", "SA", "SO", "SD", "SY",
                  "YE", "ZW"},
  };
  return lists;
}

// "CA" gives 1 and "DE" gives 2. "IR" stands in the third and fourth lists and gives 3. The
// comparison is exact, so "us" or an empty code gives 4.
int CountryTierOf(const std::string& code, const std::array<CountryList, 4>& lists) {
  // The fourth list never decides: whatever is in none of the first three is tier 4.
  for (int tier = 1; tier <= 3; ++tier)
    for (const auto& c : lists[static_cast<size_t>(tier - 1)])
      if (c == code) return tier;
  return 4;
}

std::array<CountryList, 4> TierCountrySettings(const Component& owner) {
  std::array<CountryList, 4> lists = DefaultTierCountries();
  for (size_t i = 0; i < lists.size(); ++i) {
    // Index 0 reads "Tier1Countries". A setting that is present replaces the whole default list of
    // its tier; the two are not merged.
    const std::string key = "Tier" + std::to_string(i + 1) + "Countries";
    if (owner.HasSetting(key)) lists[i] = owner.Setting<CountryList>(key, lists[i]);
  }
  return lists;
}

std::optional<GeoAnswer> ParseGeoAnswer(const std::string& text) {
  // With the last argument false, malformed text yields a discarded value instead of an exception.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  GeoAnswer a;
  // A member of another type is treated as absent: {"country": 5} still returns an answer, with
  // both fields empty, while [] returns nullopt.
  if (auto it = j.find("country"); it != j.end() && it->is_string()) a.country = it->get<std::string>();
  if (auto it = j.find("countryCode"); it != j.end() && it->is_string()) a.countryCode = it->get<std::string>();
  return a;
}

bool GeoRequestSucceeded(const HttpResponse& response) {
  // 204 passes and 301 does not; the body is not examined here.
  return response.transportOk() && response.status >= 200 && response.status < 300;
}

std::string GeoServiceAddress(const Component& owner) {
  std::string site = owner.Setting<std::string>("OriginalJsonSite", "");
  // A setting that is present but empty falls back just like a missing one.
  if (site.empty()) site = owner.Setting<std::string>("geolocationUrl", "");
  return site;
}

}  // namespace hilo

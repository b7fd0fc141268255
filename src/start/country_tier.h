#pragma once
// Country tiers and the IP-geolocation answer, shared by the tier finder and the locator.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"

namespace hilo {

class Component;

using CountryList = std::vector<std::string>;

// The default lists of tiers 1 to 4 (two-letter codes).
const std::array<CountryList, 4>& DefaultTierCountries();

// Tier 1, 2 or 3 when `code` stands in that list (tested in that order, exactly), else 4.
int CountryTierOf(const std::string& code, const std::array<CountryList, 4>& lists);

// The lists of a component's "Tier1Countries".."Tier4Countries" settings, defaults where absent.
std::array<CountryList, 4> TierCountrySettings(const Component& owner);

// One parsed geolocation answer. Absent members stay nullopt.
struct GeoAnswer {
  std::optional<std::string> country;
  std::optional<std::string> countryCode;
};

// Parses an answer text; nullopt when the text is not a JSON object (nothing usable).
std::optional<GeoAnswer> ParseGeoAnswer(const std::string& text);

// Whether the request brought an answer text worth keeping (transport fine, status 2xx).
bool GeoRequestSucceeded(const HttpResponse& response);

// The address of the geolocation service: the "OriginalJsonSite" setting, else the app's
// "geolocationUrl".
std::string GeoServiceAddress(const Component& owner);

}  // namespace hilo

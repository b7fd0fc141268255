#pragma once
// The country locator as other screens' features see it: the payment forms post its country
// name, the affiliate offer reads its country code. Found by type on the current screen.
#include <string>

namespace hilo {

class CountryLookup {
 public:
  virtual ~CountryLookup() = default;
  // The geolocation answer's "country" and "countryCode"; "" until an answer was read.
  virtual const std::string& UserCountry() const = 0;
  virtual const std::string& UserCountryCode() const = 0;
};

// The locator also leaves its last answer in the local store, for screens that carry no
// locator and for the app-install offers.
inline constexpr const char* kUserCountryKey = "UserCountryKey";          // country name
inline constexpr const char* kUserCountryCodeKey = "UserCountryCodeKey";  // two-letter code

}  // namespace hilo

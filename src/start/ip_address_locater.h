#pragma once
// The country locator: the country name and code of the device's internet address, for the
// payment forms (country name) and the affiliate offer (country code).
#include <string>

#include "hub/country_lookup.h"
#include "runtime/component.h"

namespace hilo {

class IpAddressLocater : public Component, public CountryLookup {
 public:
  void OnStart() override;
  Task Locate();

  const std::string& UserCountry() const override { return userCountry; }
  const std::string& UserCountryCode() const override { return userCountryCode; }

  std::string OriginalJsonSite;
  std::string JsonDataString;  // the last answer text; the layout may give a starting one
  std::string userCountry;
  std::string userCountryCode;
};

}  // namespace hilo

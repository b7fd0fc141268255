#pragma once
// The country-tier finder: keeps the player's tier (1 to 4) under "UserCountryTierKey", takes it
// back from the backend's "CT" balance when the device lost it, and otherwise finds the country
// (mobile network first, then the internet address), maps it to a tier, stores and reports it.
#include <array>
#include <cstdint>
#include <string>

#include "runtime/component.h"
#include "start/country_tier.h"
#include "wallet/backend.h"

namespace hilo {

inline constexpr const char* kUserCountryTierKey = "UserCountryTierKey";

class UserCountryTierFinderScript : public Component {
 public:
  void OnStart() override;

  void CheckUserCountryTierOnStart();
  void OnGetUserInventorySuccess(const InventoryResult& result);
  void OnGetUserInventoryFailure(const BackendError& error);
  Task GetUserCountry();
  Task GetUserCountryFromIpAddress();
  void GetUserCountryFromSimCardNetwork();
  void UserCountryTierFinderFunction();
  void OnAddUserVirtualCurrencySuccess(const ModifyCurrencyResult& result);
  void OnAddUserVirtualCurrencyFailure(const BackendError& error);

  int32_t UserCountryTier = 0;
  int32_t userCountryTierFromBackend = 0;
  std::string getUserCountryFromSimCardNetwork;
  std::string getUserCountryFromIpAddress;
  std::string OriginalJsonSite;
  std::string JsonDataString;  // the last answer text; the layout may give a starting one
  std::array<CountryList, 4> tierCountries;  // Tier1Countries .. Tier4Countries

 private:
  // Whether the answer text parsed at all; without one (and without a mobile network) no tier
  // is decided this time, rather than fixing the player at tier 4 for good.
  bool ipAnswerUsable_ = false;
};

}  // namespace hilo

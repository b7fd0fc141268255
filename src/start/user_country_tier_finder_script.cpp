/*
 * Settles the player's country tier, stopping at the first source that has it: the local store,
 * then the backend balance, then a country lookup. The lookup waits for the internet-address
 * answer, then reads the mobile network's country, and decides last because the decision reads the
 * fields both steps fill. A tier found that way is stored on the device and added to the backend
 * balance. When the inventory call fails or no country turns up, nothing is stored, so the next
 * start goes through the same steps again.
 */
#include "start/user_country_tier_finder_script.h"

#include <algorithm>
#include <cctype>

#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/routine.h"
#include "wallet/currency_codes.h"

namespace hilo {

// The settings are read first because the check may go straight on to the country lookup, which
// uses the address, the starting answer text and the tier lists.
void UserCountryTierFinderScript::OnStart() {
  OriginalJsonSite = GeoServiceAddress(*this);
  JsonDataString = Setting<std::string>("JsonDataString", "");
  tierCountries = TierCountrySettings(*this);
  CheckUserCountryTierOnStart();
}

void UserCountryTierFinderScript::CheckUserCountryTierOnStart() {
  const int32_t stored = Svc().store->GetInt(kUserCountryTierKey, 0);
  // 0 is the default for an absent key and no tier has that number, so it means that none is known
  // yet.
  if (stored != 0) {
    UserCountryTier = stored;
    return;
  }
  Svc().backend->GetInventory(Guard([this](const InventoryResult& r) { OnGetUserInventorySuccess(r); }),
                              Guard([this](const BackendError& e) { OnGetUserInventoryFailure(e); }));
}

void UserCountryTierFinderScript::OnGetUserInventorySuccess(const InventoryResult& result) {
  userCountryTierFromBackend = BalanceOf(result.balances, currency::CountryTier);
  // BalanceOf gives 0 for a missing code, so an account without a tier fails this range test and
  // goes on to the country lookup.
  if (userCountryTierFromBackend >= 1 && userCountryTierFromBackend <= 4) {
    UserCountryTier = userCountryTierFromBackend;
    Svc().store->SetInt(kUserCountryTierKey, UserCountryTier);
    return;
  }
  StartRoutine("GetUserCountry", GetUserCountry());
}

void UserCountryTierFinderScript::OnGetUserInventoryFailure(const BackendError& error) {
  Svc().log->Warning(error.Name());
}

Task UserCountryTierFinderScript::GetUserCountry() {
  co_await GetUserCountryFromIpAddress();
  GetUserCountryFromSimCardNetwork();
  UserCountryTierFinderFunction();
}

Task UserCountryTierFinderScript::GetUserCountryFromIpAddress() {
  Pending<HttpResponse> pending;
  Svc().http->Get(OriginalJsonSite, Guard(pending.Resolver()));
  auto response = co_await pending;
  if (GeoRequestSucceeded(response))
    JsonDataString = response.body;
  else
    Svc().log->Warning("Country lookup failed: " + (response.error.empty() ? std::to_string(response.status) : response.error));
  // A failed request leaves the previous answer text to be read again.
  auto answer = ParseGeoAnswer(JsonDataString);
  // An answer that parses but names no country code still counts as usable; the code is then left
  // empty.
  ipAnswerUsable_ = answer.has_value();
  getUserCountryFromIpAddress = answer && answer->countryCode ? *answer->countryCode : std::string();
}

void UserCountryTierFinderScript::GetUserCountryFromSimCardNetwork() {
  std::string code = Svc().device->NetworkCountryIso();
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF.
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  getUserCountryFromSimCardNetwork = code;
}

void UserCountryTierFinderScript::UserCountryTierFinderFunction() {
  const bool fromNetwork = !getUserCountryFromSimCardNetwork.empty();
  // Leaving here keeps the stored tier at 0, which is what lets a later start try again.
  if (!fromNetwork && !ipAnswerUsable_) {
    Svc().log->Warning("Country tier not found: no mobile network and no country answer");
    return;
  }
  const std::string& code = fromNetwork ? getUserCountryFromSimCardNetwork : getUserCountryFromIpAddress;
  UserCountryTier = CountryTierOf(code, tierCountries);
  Svc().store->SetInt(kUserCountryTierKey, UserCountryTier);
  ModifyCurrencyRequest request;
  request.currencyCode = std::string(currency::CountryTier);
  request.amount = UserCountryTier;
  Svc().backend->AddCurrency(request,
                             Guard([this](const ModifyCurrencyResult& r) { OnAddUserVirtualCurrencySuccess(r); }),
                             Guard([this](const BackendError& e) { OnAddUserVirtualCurrencyFailure(e); }));
}

void UserCountryTierFinderScript::OnAddUserVirtualCurrencySuccess(const ModifyCurrencyResult& /*result*/) {}

void UserCountryTierFinderScript::OnAddUserVirtualCurrencyFailure(const BackendError& error) {
  Svc().log->Warning(error.Name());
}

}  // namespace hilo

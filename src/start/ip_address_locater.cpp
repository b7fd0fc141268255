#include "start/ip_address_locater.h"

#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/services.h"
#include "runtime/routine.h"
#include "start/country_tier.h"

namespace hilo {

void IpAddressLocater::OnStart() {
  OriginalJsonSite = GeoServiceAddress(*this);
  JsonDataString = Setting<std::string>("JsonDataString", "");
  StartRoutine("Locate", Locate());
}

Task IpAddressLocater::Locate() {
  Pending<HttpResponse> pending;
  Svc().http->Get(OriginalJsonSite, Guard(pending.Resolver()));
  auto response = co_await pending;
  if (GeoRequestSucceeded(response)) JsonDataString = response.body;
  // A failed request leaves the previous answer text to be read again; no usable text leaves
  // the country empty (the forms then post an empty country).
  auto answer = ParseGeoAnswer(JsonDataString);
  if (!answer) {
    Svc().log->Warning("Country lookup gave no usable answer");
    co_return;
  }
  userCountry = answer->country.value_or("");
  userCountryCode = answer->countryCode.value_or("");
  Svc().store->SetString(kUserCountryKey, userCountry);
  Svc().store->SetString(kUserCountryCodeKey, userCountryCode);
}

}  // namespace hilo

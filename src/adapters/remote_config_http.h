#pragma once
// Remote configuration from the operator's server (one JSON object of key -> value).
#include <memory>
#include <string>

#include "platform/remote_config.h"

namespace hilo {

class HttpClient;

// GETs `url`. A 2xx answer holding a JSON object updates the values; anything else completes
// with updatedFromServer false and the values last delivered. `http` must outlive the object;
// a completion that arrives after the object is gone is still delivered to its callback.
std::unique_ptr<RemoteConfig> MakeHttpRemoteConfig(HttpClient& http, std::string url);

}  // namespace hilo

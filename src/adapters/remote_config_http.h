#pragma once
// Remote configuration from the operator's server (one JSON object of key -> value), and a
// scripted double for tests.
#include <memory>
#include <string>

#include "platform/remote_config.h"

namespace hilo {

class HttpClient;
class MainLoopQueue;

// GETs `url`. A 2xx answer holding a JSON object updates the values; anything else completes
// with updatedFromServer false and the values last delivered. `http` must outlive the object;
// a completion that arrives after the object is gone is still delivered to its callback.
std::unique_ptr<RemoteConfig> MakeHttpRemoteConfig(HttpClient& http, std::string url);

// Values and response code set by a test; each refresh completes at the next drain of the queue.
class ScriptedRemoteConfig final : public RemoteConfig {
 public:
  explicit ScriptedRemoteConfig(MainLoopQueue& queue) : queue_(queue) {}

  void SetValues(nlohmann::json values) { values_ = std::move(values); }
  // 0: no answer at all (no network); not 2xx: the server refused.
  void SetResponseCode(int code) { responseCode_ = code; }
  int RefreshCount() const { return refreshCount_; }

  void Refresh(std::function<void(const RemoteConfigResult&)> done) override;

 private:
  MainLoopQueue& queue_;
  nlohmann::json values_ = nlohmann::json::object();
  int responseCode_ = 200;
  int refreshCount_ = 0;
  std::shared_ptr<nlohmann::json> delivered_ = std::make_shared<nlohmann::json>(nlohmann::json::object());
};

}  // namespace hilo

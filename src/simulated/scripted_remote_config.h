#pragma once
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/remote_config.h"

namespace hilo {

class MainLoopQueue;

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

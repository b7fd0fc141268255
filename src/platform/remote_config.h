#pragma once
// Operator values delivered into screen settings. A refresh completes with whether values came
// from the server, whether any changed, and the server's response code.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace hilo {

struct RemoteConfigResult {
  bool updatedFromServer = false;
  bool settingsChanged = false;
  int serverResponse = 0;
  nlohmann::json values = nlohmann::json::object();  // key -> value
};

class RemoteConfig {
 public:
  virtual ~RemoteConfig() = default;
  // Completion is delivered on the main loop.
  virtual void Refresh(std::function<void(const RemoteConfigResult&)> done) = 0;
};

// What a refresh delivers, given the answer's status and document (null when not JSON) and the
// values delivered before (updated when the answer is taken).
RemoteConfigResult ReadRemoteConfigAnswer(int status, const nlohmann::json* fetched, nlohmann::json& delivered);

}  // namespace hilo

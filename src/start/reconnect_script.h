#pragma once
// The no-connection screen's reconnect: shows the guard, probes like the start screen and signs
// the device in again, then goes home whichever screen the connection was lost on.
#include <string>

#include "wallet/backend.h"
#include "runtime/component.h"

namespace hilo {

class ReconnectScript : public Component {
 public:
  void OnStart() override;
  void PublishHandlers(Handlers& handlers) override;

  void ReconncetButton();
  Task checkInternetConnection();
  void Reconnect();
  void ReconnectLoginWithAndroidDeviceIDSuccess(const LoginResult& result);
  void ReconnectLoginWithAndroidDeviceIDFailure(const BackendError& error);

  std::string androidId;
};

}  // namespace hilo

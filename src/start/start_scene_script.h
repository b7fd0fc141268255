#pragma once
// The first screen: display settings, the device's id, the start-up probe loop and the device
// sign-in that leads to the home screen.
#include <string>

#include "wallet/backend.h"
#include "runtime/component.h"

namespace hilo {

class StartSceneScript : public Component {
 public:
  void OnStart() override;

  Task checkInternetConnection();
  void AndroidIdLogInOnStart();
  void OnStartLoginWithAndroidDeviceIDSuccess(const LoginResult& result);
  void OnStartLoginWithAndroidDeviceIDFailure(const BackendError& error);

  std::string androidId;
};

}  // namespace hilo

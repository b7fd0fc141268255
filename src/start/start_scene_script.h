#pragma once
// The first screen: display settings, the device's id, the start-up probe loop and the device
// sign-in that leads to the home screen.
#include <string>

#include "platform/backend.h"
#include "platform/component.h"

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

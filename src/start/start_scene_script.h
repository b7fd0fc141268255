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

 private:
  // One device sign-in at a time. A passing probe while one is on its way sends none: the
  // failure handler's own re-send keeps trying without limit, and a chain per passing probe,
  // each re-sending at once, grew the requests without bound while the backend refused.
  bool signInOnItsWay_ = false;
};

}  // namespace hilo

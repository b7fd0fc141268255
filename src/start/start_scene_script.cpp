#include "start/start_scene_script.h"

#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/services.h"
#include "start/connection_probe.h"

namespace hilo {

void StartSceneScript::OnStart() {
  Svc().device->SetTargetFrameRate(60);
  Svc().device->SetSleepTimeout(-1);  // never sleep
  androidId = Svc().device->AndroidId();
  StartRoutine("checkInternetConnection", checkInternetConnection());
}

Task StartSceneScript::checkInternetConnection() {
  return StartupProbeLoop(*this, [this] { AndroidIdLogInOnStart(); });
}

void StartSceneScript::AndroidIdLogInOnStart() {
  LoginWithDeviceIdRequest request;
  request.titleId = Setting<std::string>("titleId", "");
  request.androidDeviceId = androidId;
  request.createAccount = true;
  Svc().backend->LoginWithDeviceId(
      request, Guard([this](const LoginResult& r) { OnStartLoginWithAndroidDeviceIDSuccess(r); }),
      Guard([this](const BackendError& e) { OnStartLoginWithAndroidDeviceIDFailure(e); }));
}

void StartSceneScript::OnStartLoginWithAndroidDeviceIDSuccess(const LoginResult& result) {
  Svc().log->Info("Successfully login");
  Svc().store->SetString("SavePlayfabId", result.playerId);
  GetRuntime().OpenScreen("HomeScene");
}

void StartSceneScript::OnStartLoginWithAndroidDeviceIDFailure(const BackendError& /*error*/) {
  Svc().log->Warning("Login Failed");
  // The player cannot go on without an account: ask again at once, with no limit.
  AndroidIdLogInOnStart();
}

}  // namespace hilo

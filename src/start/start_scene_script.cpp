/*
 * Prepares the display, reads the device id and probes the connection until a sign-in can be sent.
 * The probe loop and both reply handlers share signInOnItsWay_, which keeps a passing probe from
 * adding a second request.
 */
#include "start/start_scene_script.h"

#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "runtime/runtime.h"
#include "platform/services.h"
#include "start/connection_probe.h"

namespace hilo {

void StartSceneScript::OnStart() {
  Svc().device->SetTargetFrameRate(60);
  Svc().device->SetSleepTimeout(-1);  // never sleep
  // Read before the loop starts, since a passing probe sends this id.
  androidId = Svc().device->AndroidId();
  StartRoutine("checkInternetConnection", checkInternetConnection());
}

Task StartSceneScript::checkInternetConnection() {
  return StartupProbeLoop(*this, [this] {
    if (!signInOnItsWay_) AndroidIdLogInOnStart();
  });
}

void StartSceneScript::AndroidIdLogInOnStart() {
  signInOnItsWay_ = true;
  SendDeviceSignIn(*this, androidId, [this](const LoginResult& r) { OnStartLoginWithAndroidDeviceIDSuccess(r); },
                   [this](const BackendError& e) { OnStartLoginWithAndroidDeviceIDFailure(e); });
}

void StartSceneScript::OnStartLoginWithAndroidDeviceIDSuccess(const LoginResult& result) {
  signInOnItsWay_ = false;
  CompleteDeviceSignIn(*this, result);
}

void StartSceneScript::OnStartLoginWithAndroidDeviceIDFailure(const BackendError& /*error*/) {
  // Lowered for the moment between two requests; the call below raises it again before sending.
  signInOnItsWay_ = false;
  Svc().log->Warning("Login Failed");
  // The player cannot go on without an account: ask again at once, with no limit.
  AndroidIdLogInOnStart();
}

}  // namespace hilo

/*
 * Signs the device in again at the press of a button. The press starts a named probe loop, a
 * passing probe calls Reconnect, and a successful reply goes on to the shared sign-in completion.
 * OnStart reads the device id that this sign-in sends.
 */
#include "start/reconnect_script.h"

#include "platform/device.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "platform/services.h"
#include "start/connection_probe.h"

namespace hilo {

void ReconnectScript::OnStart() {
  Ref("Screen_Guard").SetActive(false);
  androidId = Svc().device->AndroidId();
}

void ReconnectScript::PublishHandlers(Handlers& handlers) {
  handlers.Add("ReconncetButton", [this] { ReconncetButton(); });
}

void ReconnectScript::ReconncetButton() {
  Ref("Screen_Guard").SetActive(true);
  // Stopping the loop of the same name first means that repeated presses restart the probing
  // instead of running several loops at once.
  StopRoutine("checkInternetConnection");
  StartRoutine("checkInternetConnection", checkInternetConnection());
}

Task ReconnectScript::checkInternetConnection() {
  return StartupProbeLoop(*this, [this] { Reconnect(); });
}

void ReconnectScript::Reconnect() {
  SendDeviceSignIn(*this, androidId, [this](const LoginResult& r) { ReconnectLoginWithAndroidDeviceIDSuccess(r); },
                   [this](const BackendError& e) { ReconnectLoginWithAndroidDeviceIDFailure(e); });
}

void ReconnectScript::ReconnectLoginWithAndroidDeviceIDSuccess(const LoginResult& result) {
  CompleteDeviceSignIn(*this, result);
}

void ReconnectScript::ReconnectLoginWithAndroidDeviceIDFailure(const BackendError& /*error*/) {
  // The probe loop sends the next sign-in when its next probe passes.
  Svc().log->Warning("Login Failed");
}

}  // namespace hilo

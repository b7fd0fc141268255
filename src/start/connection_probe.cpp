/*
 * Measures connectivity by download size and carries out the device sign-in that follows, storing
 * the player id and opening the home screen.
 */
#include "start/connection_probe.h"

#include <utility>

#include "platform/local_store.h"
#include "platform/log.h"
#include "runtime/runtime.h"
#include "platform/services.h"

namespace hilo {

Pending<HttpResponse> SendProbe(const Component& owner) {
  Pending<HttpResponse> pending;
  // The resolver is handed to the request and the Pending to the caller, so awaiting the result
  // resumes when the answer arrives.
  owner.Svc().http->Get(owner.Setting<std::string>("probeUrl", ""), owner.Guard(pending.Resolver()));
  return pending;
}

// `signIn` is taken by value so the suspended routine owns it; `owner` is only referenced and must
// outlive the loop.
Task StartupProbeLoop(Component& owner, std::function<void()> signIn) {
  Log& log = *owner.Svc().log;
  co_await Wait(0.1);
  for (;;) {
    // Status and transport errors are not looked at: a captive portal or an error page is
    // smaller than the real probe page.
    Pending<HttpResponse> first = SendProbe(owner);
    auto r1 = co_await first;
    log.Info(std::to_string(r1.bytesDownloaded()));
    // The limit itself does not pass: 4000 bytes fail, 4001 pass.
    if (r1.bytesDownloaded() > kStartProbeBytes) {
      log.Info("Connected");
      signIn();
      // Goes back to a fresh first probe, so an earlier failure does not count towards the next
      // pair.
      continue;
    }
    log.Info("Trying Again For Getting Connection");
    Pending<HttpResponse> retry = SendProbe(owner);
    auto r2 = co_await retry;
    log.Info(std::to_string(r2.bytesDownloaded()));
    if (r2.bytesDownloaded() > kStartProbeBytes) {
      log.Info("Connected");
      signIn();
    } else {
      log.Info("Again No connection");
      owner.GetRuntime().OpenScreen("NoConnectionScene");
    }
  }
}

void SendDeviceSignIn(const Component& owner, const std::string& androidId, OnSuccess<LoginResult> success,
                      OnFailure failure) {
  LoginWithDeviceIdRequest request;
  request.titleId = owner.Setting<std::string>("titleId", "");
  request.androidDeviceId = androidId;
  request.createAccount = true;
  owner.Svc().backend->LoginWithDeviceId(request, owner.Guard(std::move(success)), owner.Guard(std::move(failure)));
}

void CompleteDeviceSignIn(Component& owner, const LoginResult& result) {
  owner.Svc().log->Info("Successfully login");
  // Stored before the screen changes, because the home screen reads this id as it starts.
  owner.Svc().store->SetString("SavePlayfabId", result.playerId);
  owner.GetRuntime().OpenScreen("HomeScene");
}

}  // namespace hilo

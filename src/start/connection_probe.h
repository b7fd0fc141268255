#pragma once
// The connectivity probe shared by the start screen, the no-connection screen and the in-app
// watch: a plain GET of the probe page, judged only by how many bytes came down.
#include <cstdint>
#include <functional>
#include <string>

#include "wallet/backend.h"
#include "runtime/component.h"
#include "platform/http_client.h"
#include "runtime/routine.h"

namespace hilo {

// Start-up and reconnect probes pass above this many bytes; the in-app watch above kWatchProbeBytes.
inline constexpr uint64_t kStartProbeBytes = 4000;
inline constexpr uint64_t kWatchProbeBytes = 5000;

// Sends one GET of the owner's "probeUrl" setting. The answer is dropped if the owner is gone.
Pending<HttpResponse> SendProbe(const Component& owner);

// The start-up / reconnect loop: 0.1 s, then probe for ever; every passing probe calls
// `signIn`, two failing probes in a row open "NoConnectionScene". Ends only with its screen.
Task StartupProbeLoop(Component& owner, std::function<void()> signIn);

// The device sign-in of the start screen and of the reconnect: title, device id, create account.
// Both outcomes are dropped once the owner is gone.
void SendDeviceSignIn(const Component& owner, const std::string& androidId, OnSuccess<LoginResult> success,
                      OnFailure failure);
// A device sign-in succeeded: log it, keep the player id and open the home screen.
void CompleteDeviceSignIn(Component& owner, const LoginResult& result);

}  // namespace hilo

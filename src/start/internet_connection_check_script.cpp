/*
 * Runs two endless loops side by side, one judging the connection by the size of a probe's answer
 * and the other by asking the device. They share no state, and either can open the no-connection
 * screen without the other.
 */
#include "start/internet_connection_check_script.h"

#include "platform/device.h"
#include "platform/log.h"
#include "runtime/runtime.h"
#include "platform/services.h"
#include "start/connection_probe.h"

namespace hilo {

namespace {
constexpr double kProbePeriod = 12;        // seconds after each verdict
constexpr double kReachabilityPeriod = 3;  // seconds
}  // namespace

void InternetConnectionCheckScript::OnStart() {
  StartRoutine("CheckInternetConnection", CheckInternetConnection());
  StartRoutine("CheckInternetReachability", CheckInternetReachability());
}

Task InternetConnectionCheckScript::CheckInternetConnection() {
  Log& log = *Svc().log;
  for (;;) {
    Pending<HttpResponse> first = SendProbe(*this);
    auto r1 = co_await first;
    // Exactly kWatchProbeBytes still counts as a failure. A failed probe is repeated once without
    // a wait, and only a second failure changes the screen.
    if (r1.bytesDownloaded() > kWatchProbeBytes) {
      log.Info("Connected");
    } else {
      log.Info("Trying Again For Getting Connection");
      Pending<HttpResponse> retry = SendProbe(*this);
      auto r2 = co_await retry;
      if (r2.bytesDownloaded() > kWatchProbeBytes) {
        log.Info("Connected");
      } else {
        log.Info(" No connection");
        GetRuntime().OpenScreen("NoConnectionScene");
      }
    }
    co_await Wait(kProbePeriod);
  }
}

Task InternetConnectionCheckScript::CheckInternetReachability() {
  for (;;) {
    // There is no second try here: one negative answer changes the screen.
    if (!Svc().device->IsInternetReachable()) GetRuntime().OpenScreen("NoConnectionScene");
    co_await Wait(kReachabilityPeriod);
  }
}

}  // namespace hilo

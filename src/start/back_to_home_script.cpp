/*
 * Publishes one button handler, "BackToHomeButton", which opens "HomeScene" directly and keeps no
 * state.
 */
#include "start/back_to_home_script.h"

#include "runtime/runtime.h"

namespace hilo {

void BackToHomeScript::PublishHandlers(Handlers& handlers) {
  handlers.Add("BackToHomeButton", [this] { BackToHomeButton(); });
}

void BackToHomeScript::BackToHomeButton() { GetRuntime().OpenScreen("HomeScene"); }

}  // namespace hilo

/*
 * Hides the location page at start and offers two ways on: the system's location settings or the
 * home screen.
 */
#include "start/turn_on_location_script.h"

#include "platform/device.h"
#include "platform/services.h"
#include "runtime/object.h"
#include "runtime/runtime.h"

namespace hilo {

// Found at creation, so the pointer is ready when OnStart uses it without a null check.
void TurnOnLocationScript::OnCreated() { Turn_On_Location_Page = &Ref("Turn_On_Location_Page"); }

void TurnOnLocationScript::OnStart() { Turn_On_Location_Page->SetActive(false); }

void TurnOnLocationScript::PublishHandlers(Handlers& h) {
  h.Add("TurnOnLocationCheck", [this] { TurnOnLocationCheck(); });
  h.Add("OkButton", [this] { OkButton(); });
  h.Add("CancelButton", [this] { CancelButton(); });
}

void TurnOnLocationScript::OkButton() { Svc().device->OpenSettings(kLocationSourceSettings); }

void TurnOnLocationScript::CancelButton() { GetRuntime().OpenScreen("HomeScene"); }

}  // namespace hilo

/*
 * Hides the permission prompt when the screen starts and, on its settings button, opens the
 * system's details page for this app's own package.
 */
#include "start/enable_required_permissions_script.h"

#include "platform/device.h"
#include "platform/services.h"
#include "runtime/object.h"

namespace hilo {

void EnableRequiredPermissionsScript::OnCreated() {
  // Must run before OnStart, which uses the pointer without a null check.
  Enable_Required_Permissions_Page = &Ref("Enable_Required_Permissions_Page");
}

void EnableRequiredPermissionsScript::OnStart() { Enable_Required_Permissions_Page->SetActive(false); }

void EnableRequiredPermissionsScript::PublishHandlers(Handlers& h) {
  h.Add("EnableRequiredPermissionsCheck", [this] { EnableRequiredPermissionsCheck(); });
  h.Add("GoToSettingsButton", [this] { GoToSettingsButton(); });
}

void EnableRequiredPermissionsScript::GoToSettingsButton() {
  Device& device = *Svc().device;
  device.OpenApplicationDetailsSettings(device.AppPackageId());
}

}  // namespace hilo

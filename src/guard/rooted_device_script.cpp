/*
 * Binds the quit button's handler name to a method that hands the request straight to the device
 * service.
 */
#include "guard/rooted_device_script.h"

#include "platform/device.h"
#include "platform/services.h"

namespace hilo {

void RootedDeviceScript::PublishHandlers(Handlers& h) { h.Add("QuitGameButton", [this] { QuitGameButton(); }); }

void RootedDeviceScript::QuitGameButton() { Svc().device->Quit(); }

}  // namespace hilo

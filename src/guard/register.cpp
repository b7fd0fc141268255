/*
 * Adds the guard's three component types to the registry the caller passes, each under a string
 * equal to its class name.
 */
#include "guard/register.h"

#include "guard/cheat_guard_script.h"
#include "guard/cheating_detected_script.h"
#include "guard/rooted_device_script.h"

namespace hilo {

void RegisterGuardComponents(ComponentRegistry& registry) {
  registry.Add<CheatGuardScript>("CheatGuardScript");
  registry.Add<CheatingDetectedScript>("CheatingDetectedScript");
  registry.Add<RootedDeviceScript>("RootedDeviceScript");
}

}  // namespace hilo

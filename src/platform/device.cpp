/*
 * Spells each device event kind as its enumerator is written; with no default in the switch, a
 * value outside the enum falls through to "Unknown".
 */
#include "platform/device.h"

namespace hilo {

std::string DeviceEventKindName(DeviceEvent::Kind kind) {
  switch (kind) {
    case DeviceEvent::Kind::Toast: return "Toast";
    case DeviceEvent::Kind::Vibrate: return "Vibrate";
    case DeviceEvent::Kind::OpenStorePage: return "OpenStorePage";
    case DeviceEvent::Kind::OpenUrl: return "OpenUrl";
    case DeviceEvent::Kind::ComposeEmail: return "ComposeEmail";
    case DeviceEvent::Kind::OpenSettings: return "OpenSettings";
    case DeviceEvent::Kind::Quit: return "Quit";
  }
  return "Unknown";
}

}  // namespace hilo

#pragma once
// The device panel's "Ads" section: the simulated ad network's controls (fill per kind, fill
// rate, load time, ad length, finish now, close now, fail next load) and the events it sent, and
// its overlay: a playing ad as a full-screen card over the phone, native ads as small sponsored
// cards in their holders. Everything goes through the `ads` automation command.
#include "app/gui/device_panel.h"

namespace hilo {

PanelSection MakeAdsPanelSection();

}  // namespace hilo

#pragma once
// The device panel's "Tamper" section: what a cheater does to a phone, to try the cheat guard.
// Rooted on or off (`device` `rooted`), the player setting the phone's clock (`clock` `shift`:
// the wall clock alone, unlike time passing) and a speed tool (`clock` `speed`).
#include "app/gui/device_panel.h"

namespace hilo {

PanelSection TamperPanelSection();

}  // namespace hilo

#pragma once
// The device panel's "Ads" section: the simulated ad network's controls (fill per kind, fill
// rate, load time, ad length, finish now, close now, fail next load) and the events it sent, and
// its overlay: a playing ad as a full-screen card over the phone, native ads as small sponsored
// cards in their holders (hidden while an ad covers the phone). Everything goes through the `ads`
// automation command; the cards' install buttons ("Ad_Install_Button", "Native_Ad_Install_Button",
// pressable by a walk) install the advertised app with the `device` command.
#include "app/gui/device_panel.h"

namespace hilo {

PanelSection MakeAdsPanelSection();

}  // namespace hilo

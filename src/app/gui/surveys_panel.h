#pragma once
// The device panel's "Surveys" section: the three simulated survey providers' controls, and the
// survey being taken drawn as a card over the phone. Every control runs the `surveys`
// automation command.
#include "app/gui/device_panel.h"

namespace hilo {

PanelSection SurveysPanelSection();

}  // namespace hilo

#pragma once
#include "runtime/component.h"

namespace hilo {

// The camera's placement lives in the layout; the component only marks the camera.
class CameraAdjustScript : public Component {};

}  // namespace hilo

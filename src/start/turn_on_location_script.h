#pragma once
// The prompt that sends the player to the device's location settings.
#include "runtime/component.h"

namespace hilo {

inline constexpr const char* kLocationSourceSettings = "android.settings.LOCATION_SOURCE_SETTINGS";

class TurnOnLocationScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void PublishHandlers(Handlers& handlers) override;

  void TurnOnLocationCheck() {}  // a hook: nothing shows the prompt by itself
  void OkButton();
  void CancelButton();

 private:
  Object* Turn_On_Location_Page = nullptr;
};

}  // namespace hilo

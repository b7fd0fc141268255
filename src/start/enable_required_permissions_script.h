#pragma once
// The prompt that sends the player to the app's own permission settings.
#include "runtime/component.h"

namespace hilo {

class EnableRequiredPermissionsScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void PublishHandlers(Handlers& handlers) override;

  void EnableRequiredPermissionsCheck() {}  // a hook: nothing shows the prompt by itself
  void GoToSettingsButton();

 private:
  Object* Enable_Required_Permissions_Page = nullptr;
};

}  // namespace hilo

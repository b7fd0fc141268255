#pragma once
// Holds the latitude and longitude that the local-balance forms post. Nothing writes them: the
// values are whatever the layout gives.
#include "runtime/component.h"

namespace hilo {

class UserLocationScript : public Component {
 public:
  void OnCreated() override {
    latitude = Setting<float>("latitude", 0.0f);
    longitude = Setting<float>("longitude", 0.0f);
  }
  void UserLocationCheck() {}

  float latitude = 0;
  float longitude = 0;
};

}  // namespace hilo

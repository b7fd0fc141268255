#pragma once
// The connection watch of the in-app screens: a slow probe loop and a fast reachability check,
// either of which sends the player to "NoConnectionScene".
#include "runtime/component.h"

namespace hilo {

class InternetConnectionCheckScript : public Component {
 public:
  void OnStart() override;

  Task CheckInternetConnection();
  Task CheckInternetReachability();
};

}  // namespace hilo

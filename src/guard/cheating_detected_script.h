#pragma once
// "CheatingDetectedScene": what the guard saw, what to do about it, and the way back in once
// the cause is gone (the clock set right, the speed tool closed).
#include "runtime/component.h"

namespace hilo {

class Object;

class CheatingDetectedScript final : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void OnUpdate() override;
  void PublishHandlers(Handlers& handlers) override;

  void PlayAgainButton();
  void QuitGameButton();

 private:
  Task AskTheBackendsTime();

  Object* reason_ = nullptr;
  Object* advice_ = nullptr;
  Object* status_ = nullptr;
  Object* playAgain_ = nullptr;
};

}  // namespace hilo

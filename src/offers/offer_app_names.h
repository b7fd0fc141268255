#pragma once
#include <array>

#include "runtime/component.h"

namespace hilo {

class Object;
class ZavidevaOffersScript;

// Shows each listed app's name above its to-do text, so the player sees what the store page
// will offer before tapping. The offer controller keeps the names without showing them.
class OfferAppNames : public Component {
 public:
  void OnCreated() override;
  void OnUpdate() override;

 private:
  ZavidevaOffersScript* offers_ = nullptr;
  std::array<Object*, 4> texts_{};
};

}  // namespace hilo

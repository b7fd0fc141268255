#pragma once
#include <cstdint>
#include <optional>

#include "runtime/component.h"
#include "platform/math.h"

namespace hilo {

class DiceColorChangeHandlerScript;

// The fifteen die colours, numbered 1 to 15; none for any other number.
std::optional<Color> DiceColorFor(int32_t number);

// Paints a new die on its first frame: the stored colour while the handler's count is not 0,
// else a newly drawn one.
class DiceColorChangerScript : public Component {
 public:
  void OnCreated() override;
  void OnStart() override;
  void DiceColorChangerFunction();

  DiceColorChangeHandlerScript* diceColorChangeHandlerScript = nullptr;
  int32_t randomColorNumber = 0;
};

}  // namespace hilo

#pragma once
#include <cstdint>

#include "runtime/component.h"

namespace hilo {

inline constexpr const char* kSaveDiceColorChangerCountKey = "SaveDiceColorChangerCountKey";
inline constexpr const char* kSaveRandomColorNumberKey = "SaveRandomColorNumberKey";

// Counts won rounds since the last loss, in the local store: 0 makes the next die take a new
// colour, anything else keeps the stored one.
class DiceColorChangeHandlerScript : public Component {
 public:
  void OnStart() override;
  void ChangeDiceColorWhenPlayerLooseTheGameCountFunction();
  void DontChangeDiceColorWhenPlayerWinTheGameCountFunction();

  int32_t changeDiceColorCount = 0;

 private:
  void Store();
  Task KeepColorAfterStart();
};

}  // namespace hilo

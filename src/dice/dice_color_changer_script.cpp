/*
 * Paints a new die's second material from a colour number. On start it reads the count that
 * DiceColorChangeHandlerScript keeps in the local store: 0 draws and stores a new number, anything
 * else reuses the stored one. The store is the link between the two, so the handler must write its
 * count before the next die starts.
 */
#include "dice/dice_color_changer_script.h"

#include <array>
#include <string>

#include "dice/dice_color_change_handler_script.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "runtime/object.h"
#include "platform/random.h"
#include "runtime/runtime.h"
#include "platform/services.h"

namespace hilo {

std::optional<Color> DiceColorFor(int32_t number) {
  static constexpr std::array<Color, 15> kColors = {{
      {0.6090705f, 1.0f, 0.2122642f, 1},
      {0.2891673f, 0.5754717f, 0.0f, 1},
      {0.5620995f, 0.6132076f, 0.0f, 1},
      {0.6981132f, 0.4697165f, 0.0f, 1},
      {1.0f, 0.2907458f, 0.2122642f, 1},
      {1.0f, 0.3160377f, 0.5168099f, 1},
      {0.619078f, 0.3443396f, 1.0f, 1},
      {0.3160377f, 0.3607862f, 1.0f, 1},
      {0.2783019f, 0.3f, 1.0f, 1},
      {0.0f, 0.5243179f, 1.0f, 1},
      {0.0f, 0.6320754f, 0.492968f, 1},
      {0.0f, 0.6603774f, 0.07320274f, 1},
      {0.75f, 0.75f, 0.75f, 1},
      {0.5f, 0.5f, 0.5f, 1},
      {0.35f, 0.35f, 0.35f, 1},
  }};
  // Numbers start at 1, so 1 reads index 0 and 15 reads index 14; for anything else the caller
  // leaves the die as it is.
  if (number < 1 || number > 15) return std::nullopt;
  return kColors[number - 1];
}

void DiceColorChangerScript::OnCreated() { diceColorChangeHandlerScript = GetRuntime().Find<DiceColorChangeHandlerScript>(); }

void DiceColorChangerScript::OnStart() { DiceColorChangerFunction(); }

void DiceColorChangerScript::DiceColorChangerFunction() {
  LocalStore& store = *Svc().store;
  diceColorChangeHandlerScript = GetRuntime().Find<DiceColorChangeHandlerScript>();
  const int32_t count = store.GetInt(kSaveDiceColorChangerCountKey);
  // Keeps the handler's field equal to the stored count, so its next win adds to the right number.
  if (diceColorChangeHandlerScript) diceColorChangeHandlerScript->changeDiceColorCount = count;
  if (count != 0) {
    randomColorNumber = store.GetInt(kSaveRandomColorNumberKey);
  } else {
    randomColorNumber = Svc().random->Range(1, 15);
    // Stored so that later dice can repeat it while the count is not 0.
    store.SetInt(kSaveRandomColorNumberKey, randomColorNumber);
  }
  // The second material is the die's body; the first (the pips) keeps its colour.
  std::vector<Color>& materials = GetObject().Materials();
  if (auto color = DiceColorFor(randomColorNumber); color && materials.size() > 1) materials[1] = *color;
  Svc().log->Info("Random Number Is  " + std::to_string(randomColorNumber));
}

}  // namespace hilo

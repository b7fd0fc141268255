/*
 * Registers the die's components through RegisterDieComponents, then adds DiceController and
 * ClickyGameScript under their string names.
 */
#include "dice/register.h"

#include "dice/clicky_game_script.h"
#include "dice/dice_controller.h"
#include "dice/die_components.h"

namespace hilo {

void RegisterDiceComponents(ComponentRegistry& registry) {
  RegisterDieComponents(registry);
  registry.Add<DiceController>("DiceController");
  registry.Add<ClickyGameScript>("ClickyGameScript");
}

}  // namespace hilo

/*
 * Registers the game screen's components, with the die's set included only if its header is
 * present at compile time.
 */
#include "dice/register.h"

#include "dice/clicky_game_script.h"
#include "dice/dice_controller.h"

#if __has_include("dice/die_components.h")
#include "dice/die_components.h"
// Ties the call below to the include above, so the function is called only where it is declared.
#define HILO_HAVE_DIE 1
#endif

namespace hilo {

void RegisterDiceComponents(ComponentRegistry& registry) {
#ifdef HILO_HAVE_DIE
  RegisterDieComponents(registry);
#endif
  registry.Add<DiceController>("DiceController");
  registry.Add<ClickyGameScript>("ClickyGameScript");
}

}  // namespace hilo

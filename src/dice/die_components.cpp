/*
 * Ties the component classes of the die, table, camera and colour changes to the names they are
 * registered under.
 */
#include "dice/die_components.h"

#include "dice/camera_adjust_script.h"
#include "dice/dice_color_change_handler_script.h"
#include "dice/dice_color_changer_script.h"
#include "dice/dice_move_boundry.h"
#include "dice/dice_rotater.h"
#include "dice/dice_visibility_script.h"
#include "dice/spawn_rotate.h"
#include "dice/varnix_table_dont_destroy_script.h"

namespace hilo {

void RegisterDieComponents(ComponentRegistry& registry) {
  // The strings are what the layouts refer to: renaming a class must leave its string as it is,
  // the spelling "Boundry" included, unless the layouts change with it.
  registry.Add<DiceRotater>("DiceRotater");
  registry.Add<DiceMoveBoundry>("DiceMoveBoundry");
  registry.Add<SpawnRotate>("SpawnRotate");
  registry.Add<DiceVisibilityScript>("DiceVisibilityScript");
  registry.Add<VarnixTable_DontDestroyScript>("VarnixTable_DontDestroyScript");
  registry.Add<CameraAdjustScript>("CameraAdjustScript");
  registry.Add<DiceColorChangeHandlerScript>("DiceColorChangeHandlerScript");
  registry.Add<DiceColorChangerScript>("DiceColorChangerScript");
}

}  // namespace hilo

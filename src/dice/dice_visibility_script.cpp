/*
 * Switches the renderer of the object tagged "Cube" on the current screen, through two handlers
 * published by name.
 */
#include "dice/dice_visibility_script.h"

#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

namespace {
// Searched anew on each call, so no pointer to a replaced die is kept; with no screen or no tagged
// object the result is null and both handlers do nothing.
Object* FindDie(const Component& c) {
  Screen* screen = c.GetRuntime().CurrentScreen();
  return screen ? screen->FindWithTag("Cube") : nullptr;
}
}  // namespace

void DiceVisibilityScript::DiceVisible() {
  if (Object* die = FindDie(*this)) die->SetRendererEnabled(true);
}

void DiceVisibilityScript::DiceInvisible() {
  if (Object* die = FindDie(*this)) die->SetRendererEnabled(false);
}

void DiceVisibilityScript::PublishHandlers(Handlers& handlers) {
  handlers.Add("DiceVisible", [this] { DiceVisible(); });
  handlers.Add("DiceInvisible", [this] { DiceInvisible(); });
}

}  // namespace hilo

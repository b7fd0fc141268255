/*
 * Switches the renderer of the object tagged "Cube" on the current screen, looked up afresh at
 * each use, so a missing screen or die is simply skipped. The two published handlers show and hide
 * it on request, while a per-frame check turns it back on once none of the pages collected at
 * creation is active.
 */
#include "dice/dice_visibility_script.h"

#include <string>

#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace hilo {

namespace {
Object* FindDie(const Component& c) {
  Screen* screen = c.GetRuntime().CurrentScreen();
  return screen ? screen->FindWithTag("Cube") : nullptr;
}
}  // namespace

void DiceVisibilityScript::OnCreated() {
  coveringPages_.clear();
  // The table's world is also built alone (the throw lab), without the pages over it.
  for (const std::string& name : Setting<std::vector<std::string>>("coveringPages", {}))
    if (const Object* page = GetScreen().Find(name)) coveringPages_.push_back(page);
}

bool DiceVisibilityScript::AnyCoveringPageOpen() const {
  for (const Object* page : coveringPages_)
    if (page->ActiveInHierarchy()) return true;
  return false;
}

void DiceVisibilityScript::OnUpdate() {
  // With no covering page found, nothing here undoes a hide: the die stays hidden until
  // DiceVisible is called.
  if (coveringPages_.empty() || AnyCoveringPageOpen()) return;
  if (Object* die = FindDie(*this); die && !die->RendererEnabled()) die->SetRendererEnabled(true);
}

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

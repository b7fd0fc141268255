#include "dice/varnix_table_dont_destroy_script.h"

#include "runtime/object.h"
#include "runtime/screen.h"

namespace hilo {

void VarnixTable_DontDestroyScript::OnCreated() {
  // Counted at creation; the removal waits so that every table of the same batch is counted
  // before any of them goes. (The mobile original first moved the duplicate to the objects that
  // outlive a screen switch; it is gone before any switch, so that step has no effect here.)
  duplicate_ = GetScreen().FindAllWithTag("VarnixTable").size() >= 2;
}

void VarnixTable_DontDestroyScript::OnStart() {
  if (duplicate_) GetScreen().Remove(GetObject());
}

}  // namespace hilo

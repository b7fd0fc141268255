/*
 * Holds its object at one fixed point and gives it new whole-degree angles on each update.
 */
#include "dice/spawn_rotate.h"

#include "runtime/object.h"
#include "platform/random.h"
#include "platform/services.h"

namespace hilo {

void SpawnRotate::OnStart() { tr = &GetObject(); }

void SpawnRotate::OnUpdate() {
  // tr is null until OnStart has run, so no update may come before it.
  tr->SetPosition({50, 4, 4});
  Random& random = *Svc().random;
  const int32_t x = random.Ambient(-180, 179);
  const int32_t y = random.Ambient(-180, 179);
  const int32_t z = random.Ambient(-180, 179);
  tr->SetRotation(QuatFromEulerDegrees({float(x), float(y), float(z)}));
}

}  // namespace hilo

#include "dice/dice_rotater.h"

#include "runtime/object.h"
#include "platform/random.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "platform/services.h"

namespace hilo {

void DiceRotater::OnStart() {
  PhysicsWorld* world = GetObject().ScreenPtr() ? GetScreen().Physics() : nullptr;
  rb = world ? world->BodyOf(GetObject()) : nullptr;
  Random& random = *Svc().random;
  // Six draws in a fixed order (rotation x, y, z, then spin x, y, z): queued draws make a chosen
  // landing.
  const int32_t rx = random.Range(-180, 179);
  const int32_t ry = random.Range(-180, 179);
  const int32_t rz = random.Range(-180, 179);
  if (rb) rb->SetRotation(QuatFromEulerDegrees({float(rx), float(ry), float(rz)}));
  const int32_t wx = random.Range(-180, 179);
  const int32_t wy = random.Range(-180, 179);
  const int32_t wz = random.Range(-180, 179);
  if (rb) {
    rb->SetAngularVelocity({float(wx), float(wy), float(wz)});
    rb->SetMaxAngularVelocity(40);
  }
  GetRuntime().SetGravity({0, -270, 0});
}

}  // namespace hilo

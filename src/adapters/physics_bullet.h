#pragma once
// The physics adapter on Bullet (single precision).
//
// World settings (a screen's "physics" object):
//   fixedSubsteps                  Bullet steps per fixed step (default 2)
//   restitutionVelocityThreshold   closing speed below which contacts do not bounce (default 0.2)
//   solverIterations               (default 10)
//
// Object settings (an object's "physics" object):
//   shape "box" | "sphere", halfExtents [x, y, z], radius, center [x, y, z]   the solid collider
//   mass               > 0 makes a moving body; 0 or absent a fixed one
//   friction, restitution, linearDamping, angularDamping, margin
//   maxAngularVelocity (default 7, as the mobile engine)
//   restLinear, restAngular      speeds under which the body counts as resting (default 0.1)
//   sleepLinear, sleepAngular    Bullet's sleeping thresholds (default 0.8, 1.0)
//   trigger {shape, halfExtents | radius, center}   a trigger volume of the object
// An object with only a trigger moves with its nearest ancestor that has a moving body (the face
// markers of a die).
//
// Events: after each internal sub-step, new touching pairs are reported as Contact to both
// sides (lower registration first), then objects newly overlapping a trigger as TriggerEnter
// to the trigger's object, in registration order of trigger and entrant (a trigger on an object
// without components is not watched). The same calls give the same events and the same motion.
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/physics.h"

namespace hilo {

std::unique_ptr<PhysicsWorld> MakeBulletWorld(const nlohmann::json& settings);
PhysicsWorldFactory MakeBulletPhysicsFactory();

}  // namespace hilo

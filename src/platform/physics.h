#pragma once
// The 3D physics of a screen, as the runtime and components see it. The adapter (Bullet) builds
// bodies, colliders and trigger volumes from the "physics" props of scene objects.
#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/math.h"

namespace hilo {

class Object;

struct PhysicsEvent {
  enum class Kind { Contact, TriggerEnter };
  Kind kind;
  Object* receiver;  // the object whose components hear of it
  Object* other;     // the other object (its tag tells what touched)
};

class RigidBody {
 public:
  virtual ~RigidBody() = default;
  virtual Vec3 Position() const = 0;
  virtual void SetPosition(Vec3 p) = 0;
  virtual Quat Rotation() const = 0;
  virtual void SetRotation(Quat q) = 0;
  virtual Vec3 LinearVelocity() const = 0;
  virtual void SetLinearVelocity(Vec3 v) = 0;
  virtual Vec3 AngularVelocity() const = 0;
  // Limited to the maximum angular velocity, as the engine does.
  virtual void SetAngularVelocity(Vec3 w) = 0;
  virtual float MaxAngularVelocity() const = 0;
  virtual void SetMaxAngularVelocity(float limit) = 0;
  virtual bool Resting() const = 0;
};

class PhysicsWorld {
 public:
  virtual ~PhysicsWorld() = default;
  // Adds the bodies, colliders and triggers of `root` and its descendants.
  virtual void AddObject(Object& root) = 0;
  virtual void RemoveObject(Object& root) = 0;
  virtual RigidBody* BodyOf(Object& object) = 0;
  virtual void SetGravity(Vec3 g) = 0;
  virtual Vec3 Gravity() const = 0;
  // Work to run after each internal sub-step of a fixed step (the play-area clamp). A hook must
  // not throw: components add theirs through Component::AddSubstepHook, which contains errors.
  using SubstepHook = std::function<void()>;
  virtual void AddSubstepHook(Object& owner, SubstepHook hook) = 0;
  // One fixed step of `dt` seconds: moves the bodies, writes their placement back to their
  // objects and appends the step's contact and trigger-enter events in a fixed order.
  virtual void Step(double dt, std::vector<PhysicsEvent>& events) = 0;
};

// Makes a world from a screen's "physics" settings.
using PhysicsWorldFactory = std::function<std::unique_ptr<PhysicsWorld>(const nlohmann::json& settings)>;

}  // namespace hilo

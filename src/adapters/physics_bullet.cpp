/*
 * Runs the rigid bodies and trigger volumes that objects describe in their "physics" property on a
 * Bullet world. AddObject checks each description and turns it into an Entry, which owns the
 * Bullet shapes and body and is reached again through the object's physicsHandle. Step cuts the
 * frame into equal substeps; each one limits spin, advances Bullet, runs the hooks and appends new
 * contacts and trigger enters to the caller's events. Body poses go back to the objects once,
 * after the last substep. Objects are held by raw pointer, so an object must be alive until
 * RemoveObject has taken it out or the world is destroyed.
 */
#include "adapters/physics_bullet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "runtime/component.h"
#include "runtime/layout.h"
#include "runtime/object.h"

namespace hilo {

namespace {

using json = nlohmann::json;

btVector3 ToBt(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 FromBt(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
btQuaternion ToBt(Quat q) { return {q.x, q.y, q.z, q.w}; }
Quat FromBt(const btQuaternion& q) { return {q.x(), q.y(), q.z(), q.w()}; }

// Takes rotation and position and nothing else, so collider sizes come from the layout's numbers
// alone.
btTransform WorldOf(const Object& o) { return btTransform(ToBt(o.WorldRotation()), ToBt(o.WorldPosition())); }

[[noreturn]] void Bad(const Object& o, const std::string& problem) {
  throw LayoutError("object '" + o.Name() + "': physics: " + problem);
}

// A missing key gives the fallback; a key that is present with another type, null included, is an
// error.
float ReadFloat(const Object& o, const json& desc, const char* key, float fallback) {
  auto it = desc.find(key);
  if (it == desc.end()) return fallback;
  if (!it->is_number()) Bad(o, std::string("'") + key + "' must be a number");
  return it->get<float>();
}

// A null shape means no collider. The offset is the shape's center in the object's frame and
// carries no rotation.
struct ShapeSpec {
  std::unique_ptr<btCollisionShape> shape;
  btTransform offset = btTransform::getIdentity();
};

// Reads shape, halfExtents/radius, center of `desc` (the layout model's one reader); no shape
// key means no collider.
ShapeSpec ReadShape(const Object& o, const json& desc, float margin) {
  ShapeSpec out;
  std::optional<PhysicsShape> shape;
  try {
    shape = ReadPhysicsShape(desc);
  } catch (const LayoutError& e) {
    // ReadPhysicsShape sees only the description, so the object's name is added here.
    throw LayoutError("object '" + o.Name() + "': " + e.what());
  }
  if (!shape) return out;
  if (shape->kind == PhysicsShape::Kind::Box) {
    out.shape = std::make_unique<btBoxShape>(ToBt(shape->halfExtents));
    // Bullet counts a box's margin inward: a half extent of 0.5 with margin 0.04 is kept as a 0.46
    // core, and the outer size stays 0.5. A sphere's margin is its radius, so the setting is not
    // applied there.
    out.shape->setMargin(margin);
  } else {
    out.shape = std::make_unique<btSphereShape>(shape->radius);
  }
  out.offset.setOrigin(ToBt(shape->center));
  return out;
}

// Keys outside these sets are errors, so a misspelled setting cannot quietly fall back to its
// default. "comment" is accepted and not read.
const std::set<std::string> kBodyKeys = {"shape", "halfExtents", "radius", "center", "mass", "friction",
                                         "restitution", "linearDamping", "angularDamping", "margin",
                                         "maxAngularVelocity", "restLinear", "restAngular", "sleepLinear",
                                         "sleepAngular", "trigger", "comment"};
// No "margin" here: a trigger box takes the margin of the body description around it.
const std::set<std::string> kTriggerKeys = {"shape", "halfExtents", "radius", "center", "comment"};
const std::set<std::string> kWorldKeys = {"fixedSubsteps", "restitutionVelocityThreshold", "solverIterations",
                                          "comment"};

class BulletWorld;

struct Entry;

// The handle that BodyOf gives out. It speaks in object frames and leaves the shift to the shape's
// center to Entry. Its Entry owns it, so the pointer dies when the object is removed.
class BulletBody final : public RigidBody {
 public:
  explicit BulletBody(Entry& e) : e_(e) {}
  Vec3 Position() const override;
  void SetPosition(Vec3 p) override;
  Quat Rotation() const override;
  void SetRotation(Quat q) override;
  Vec3 LinearVelocity() const override;
  void SetLinearVelocity(Vec3 v) override;
  Vec3 AngularVelocity() const override;
  void SetAngularVelocity(Vec3 w) override;
  float MaxAngularVelocity() const override;
  void SetMaxAngularVelocity(float limit) override;
  bool Resting() const override;

 private:
  Entry& e_;
};

// All that the world keeps for one object. Bullet only borrows shapes; members are destroyed in
// reverse order, so body and trigger go before the shapes they point to. The address must not
// change, since physicsHandle, the body's user pointer and carrier all hold it.
struct Entry {
  // Rises with each Add and is not reused. The remembered contacts and overlaps use it instead of
  // a pointer, so a new Entry at a freed address is not taken for the old one.
  uint64_t id = 0;
  Object* object = nullptr;
  BulletWorld* world = nullptr;
  // Solid collider: the Bullet body sits at object frame * shapeOffset.
  std::unique_ptr<btCollisionShape> shape;
  btTransform shapeOffset = btTransform::getIdentity();
  std::unique_ptr<btRigidBody> body;
  bool moving = false;  // has a body with mass
  // Trigger volume at object frame * triggerOffset.
  std::unique_ptr<btCollisionShape> triggerShape;
  btTransform triggerOffset = btTransform::getIdentity();
  std::unique_ptr<btCollisionObject> trigger;
  // The moving body this object is carried by (itself when it moves), and the carrier's object
  // frame to this object's frame.
  Entry* carrier = nullptr;
  btTransform carrierToObject = btTransform::getIdentity();
  btTransform bodyToTrigger = btTransform::getIdentity();  // carrier's body frame to the trigger
  float maxAngular = 7.0f;
  float restLinear = 0.1f, restAngular = 0.1f;
  std::unique_ptr<BulletBody> iface;

  // The body stands at object * shapeOffset, so the offset is undone on the right: with center
  // (0,1,0) and an unturned body at (0,3,0), the object is at (0,2,0). An object without a body
  // follows its carrier, or else its own stored pose.
  btTransform ObjectFrame() const {
    if (body) return body->getWorldTransform() * shapeOffset.inverse();
    if (carrier) return carrier->ObjectFrame() * carrierToObject;
    return WorldOf(*object);
  }
  // Bullet works in world space while the object takes a pose relative to its parent. The parent's
  // pose is read from the object, not from Bullet, so a moving parent has to be written back
  // before its child.
  void WriteBack() const {
    btTransform frame = ObjectFrame();
    if (Object* parent = object->Parent()) frame = WorldOf(*parent).inverse() * frame;
    object->SetPosition(FromBt(frame.getOrigin()));
    object->SetRotation(FromBt(frame.getRotation()));
  }
  void SetObjectFrame(const btTransform& frame);
  // Carried triggers are placed from the carrier's body, because the objects' own poses stay
  // behind until the write-back at the end of Step.
  btTransform TriggerFrame() const {
    if (carrier) return carrier->body->getWorldTransform() * bodyToTrigger;
    return ObjectFrame() * triggerOffset;
  }
  // Scales the whole vector, so the axis is kept: 10 rad/s under a limit of 7 is multiplied by
  // 0.7. A limit of 0 stops the spin.
  void ClampSpin() {
    if (!moving) return;
    btVector3 w = body->getAngularVelocity();
    btScalar len = w.length();
    if (len > maxAngular && len > 0) body->setAngularVelocity(w * (maxAngular / len));
  }
};

struct OverlapHit : btCollisionWorld::ContactResultCallback {
  bool hit = false;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int,
                           const btCollisionObjectWrapper*, int, int) override {
    // Bullet can also report points where the shapes are near but still apart; a negative distance
    // means they penetrate.
    if (cp.getDistance() < 0) hit = true;
    return 0;
  }
};

// Pools for a few dice on a table: Bullet's default (4096 contacts and pairs, 4.4 MB a world)
// is sized for thousands of bodies. Beyond the pools Bullet allocates as it goes.
btDefaultCollisionConstructionInfo SmallPools() {
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 128;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 128;
  return info;
}

class BulletWorld final : public PhysicsWorld {
 public:
  explicit BulletWorld(const json& settings) {
    // Null means all defaults; anything else must be an object.
    if (!settings.is_null() && !settings.is_object()) throw LayoutError("physics: settings must be an object");
    if (settings.is_object())
      for (auto& [key, value] : settings.items()) {
        (void)value;
        if (!kWorldKeys.count(key)) throw LayoutError("physics: unknown setting '" + key + "'");
      }
    substeps_ = settings.is_object() ? settings.value("fixedSubsteps", 2) : 2;
    if (substeps_ < 1) throw LayoutError("physics: 'fixedSubsteps' must be at least 1");
    world_.setGravity(btVector3(0, -9.81f, 0));
    btContactSolverInfo& info = world_.getSolverInfo();
    if (settings.is_object()) {
      // The fallback is the value Bullet already holds, so an absent key leaves Bullet's default
      // in place.
      info.m_restitutionVelocityThreshold =
          settings.value("restitutionVelocityThreshold", info.m_restitutionVelocityThreshold);
      info.m_numIterations = settings.value("solverIterations", info.m_numIterations);
    }
  }

  // A carrier is in entries_ before the objects it carries, since Add finds it through its
  // physicsHandle. Dropping from the back therefore removes the carried ones first, while world_
  // still exists to take the bodies out.
  ~BulletWorld() override {
    while (!entries_.empty()) Drop(*entries_.back());
  }

  // Objects that already have a handle are skipped, so a second call on the same tree adds just
  // what is new. Add searches the parents for a carrier, which needs ForEach to reach a parent
  // before its children. If a description throws, objects added before it stay in the world.
  void AddObject(Object& root) override {
    root.ForEach([&](Object& o) {
      if (o.physicsHandle || o.Removed()) return;
      auto it = o.Props().find("physics");
      if (it == o.Props().end() || it->is_null()) return;
      Add(o, *it);
    });
  }

  // Takes out the whole subtree. Hooks go with their owner even when the owner has no body, as
  // they would otherwise still run for a removed object.
  void RemoveObject(Object& root) override {
    std::set<Object*> gone;
    root.ForEach([&](Object& o) { gone.insert(&o); });
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [&](auto& h) { return gone.count(h.first) != 0; }),
                 hooks_.end());
    // Children first: a carried trigger never outlives its carrier.
    for (size_t i = entries_.size(); i-- > 0;)
      if (gone.count(entries_[i]->object)) Drop(*entries_[i]);
  }

  // Null for an object that has only a trigger or no physics. A fixed body does get an interface,
  // whose velocity setters do nothing.
  RigidBody* BodyOf(Object& object) override {
    auto* e = static_cast<Entry*>(object.physicsHandle);
    return e && e->body ? e->iface.get() : nullptr;
  }

  void SetGravity(Vec3 g) override {
    world_.setGravity(ToBt(g));
    for (auto& e : entries_)
      if (e->moving) e->body->activate(true);
  }
  Vec3 Gravity() const override { return FromBt(world_.getGravity()); }

  void AddSubstepHook(Object& owner, SubstepHook hook) override { hooks_.emplace_back(&owner, std::move(hook)); }

  // Two substeps of a 1/60 s frame advance 1/120 s each. Events are appended in substep order and
  // the vector is not cleared here.
  void Step(double dt, std::vector<PhysicsEvent>& events) override {
    const btScalar h = static_cast<btScalar>(dt / substeps_);
    for (int s = 0; s < substeps_; ++s) {
      // Before the step this applies limits and spins set since the last one; the clamp after it
      // catches spin gained in collisions, so hooks read limited values.
      for (auto& e : entries_) e->ClampSpin();
      // With 0 as the substep count Bullet takes one step of exactly h, instead of saving up time
      // for fixed steps of its own.
      world_.stepSimulation(h, 0);
      for (auto& e : entries_) e->ClampSpin();
      // Hooks run between the solver and detection: a body they move is tested against triggers at
      // its new place, while contacts still come from the step just made.
      for (size_t i = 0; i < hooks_.size(); ++i) hooks_[i].second();
      DetectContacts(events);
      DetectTriggers(events);
    }
    // Until here an object's own transform can be older than its body's, so a hook that needs the
    // current pose should ask the RigidBody.
    for (auto& e : entries_)
      if (e->moving) e->WriteBack();
  }

  btDiscreteDynamicsWorld& Dynamics() { return world_; }

 private:
  // Builds the entry completely before linking it to the world or the object, so a bad description
  // leaves both as they were.
  void Add(Object& o, const json& desc) {
    if (!desc.is_object()) Bad(o, "must be an object");
    for (auto& [key, value] : desc.items()) {
      (void)value;
      if (!kBodyKeys.count(key)) Bad(o, "unknown key '" + key + "'");
    }
    auto e = std::make_unique<Entry>();
    e->id = nextId_++;
    e->object = &o;
    e->world = this;
    try {
      const float margin = ReadFloat(o, desc, "margin", 0.04f);
      ShapeSpec solid = ReadShape(o, desc, margin);
      e->maxAngular = ReadFloat(o, desc, "maxAngularVelocity", 7.0f);
      e->restLinear = ReadFloat(o, desc, "restLinear", 0.1f);
      e->restAngular = ReadFloat(o, desc, "restAngular", 0.1f);
      if (solid.shape) {
        // Mass 0 is Bullet's mark for a fixed body.
        const float mass = ReadFloat(o, desc, "mass", 0.0f);
        if (mass < 0) Bad(o, "'mass' must not be negative");
        e->shape = std::move(solid.shape);
        e->shapeOffset = solid.offset;
        btVector3 inertia(0, 0, 0);
        // A fixed body keeps zero inertia. For a box of half extents 0.5 and mass 1 each axis gets
        // (1 + 1) / 12, about 0.167.
        if (mass > 0) e->shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, e->shape.get(), inertia);
        // Without a motion state Bullet starts from this pose. The body's origin is its center of
        // mass, so the mass sits at the shape's center, not at the object's origin.
        info.m_startWorldTransform = WorldOf(o) * e->shapeOffset;
        info.m_friction = ReadFloat(o, desc, "friction", 0.5f);
        // Bullet multiplies the values of the two bodies: 0.5 against 0.5 bounces with 0.25, and a
        // body left at 0 does not bounce at all.
        info.m_restitution = ReadFloat(o, desc, "restitution", 0.0f);
        info.m_linearDamping = ReadFloat(o, desc, "linearDamping", 0.0f);
        info.m_angularDamping = ReadFloat(o, desc, "angularDamping", 0.05f);
        info.m_linearSleepingThreshold = ReadFloat(o, desc, "sleepLinear", 0.8f);
        info.m_angularSleepingThreshold = ReadFloat(o, desc, "sleepAngular", 1.0f);
        e->body = std::make_unique<btRigidBody>(info);
        // DetectContacts gets from a Bullet body back to its Entry through this pointer.
        e->body->setUserPointer(e.get());
        e->moving = mass > 0;
        e->iface = std::make_unique<BulletBody>(*e);
      } else if (desc.contains("mass")) {
        Bad(o, "a body needs a 'shape'");
      }
      if (desc.contains("trigger")) {
        const json& t = desc["trigger"];
        if (!t.is_object()) Bad(o, "'trigger' must be an object");
        for (auto& [key, value] : t.items()) {
          (void)value;
          if (!kTriggerKeys.count(key)) Bad(o, "unknown trigger key '" + key + "'");
        }
        ShapeSpec ts = ReadShape(o, t, margin);
        if (!ts.shape) Bad(o, "a trigger needs a 'shape'");
        e->triggerShape = std::move(ts.shape);
        e->triggerOffset = ts.offset;
        // Not added to world_: DetectTriggers places and tests it by hand, so the solver does not
        // see it and it pushes nothing.
        e->trigger = std::make_unique<btCollisionObject>();
        e->trigger->setCollisionShape(e->triggerShape.get());
        e->trigger->setCollisionFlags(btCollisionObject::CF_NO_CONTACT_RESPONSE);
      }
    } catch (const json::exception& ex) {
      Bad(o, std::string("bad value: ") + ex.what());
    }
    if (!e->body && !e->trigger) return;  // nothing physical ("physics": {})
    // A moving body carries itself. An object without a body is carried by its nearest moving
    // ancestor; one with a fixed body has no carrier even below a moving parent.
    if (e->moving) {
      e->carrier = e.get();
    } else if (!e->body) {
      for (Object* p = o.Parent(); p; p = p->Parent()) {
        auto* pe = static_cast<Entry*>(p->physicsHandle);
        if (pe && pe->moving) {
          e->carrier = pe;
          // Measured once, now: from here on the trigger is rigidly attached to the carrier, and a
          // later change of the object's local pose does not shift it.
          e->carrierToObject = WorldOf(*p).inverse() * WorldOf(o);
          break;
        }
      }
    }
    // Reads left to right: body to carrier object, to this object, to the trigger. With the
    // carrier's center 1 up and this object 2 up, a centered trigger sits -1 + 2 = 1 above the
    // body.
    if (e->carrier) e->bodyToTrigger = e->carrier->shapeOffset.inverse() * e->carrierToObject * e->triggerOffset;
    if (e->body) world_.addRigidBody(e->body.get());
    o.physicsHandle = e.get();
    entries_.push_back(std::move(e));
  }

  // The body must leave Bullet's world before it is freed. Clearing the handle makes BodyOf return
  // null and lets AddObject take the object again. The erase destroys e, so nothing may use it
  // afterwards.
  void Drop(Entry& e) {
    if (e.body) world_.removeRigidBody(e.body.get());
    e.object->physicsHandle = nullptr;
    entries_.erase(std::find_if(entries_.begin(), entries_.end(), [&](auto& p) { return p.get() == &e; }));
  }

  // Reports the start of a contact by comparing with the pairs of the previous substep. A pair
  // touching in substeps 1 and 2, apart in 3 and touching in 4 gives events in 1 and 4; the end of
  // a contact gives none.
  void DetectContacts(std::vector<PhysicsEvent>& events) {
    std::vector<std::pair<Entry*, Entry*>> touching;
    btDispatcher* d = world_.getDispatcher();
    for (int i = 0; i < d->getNumManifolds(); ++i) {
      btPersistentManifold* m = d->getManifoldByIndexInternal(i);
      // Bullet keeps a manifold for bodies that are merely near each other; without points they do
      // not touch.
      if (m->getNumContacts() == 0) continue;
      auto* a = static_cast<Entry*>(m->getBody0()->getUserPointer());
      auto* b = static_cast<Entry*>(m->getBody1()->getUserPointer());
      if (!a || !b) continue;
      // Lower id first, so a pair is the same whichever way round Bullet lists it.
      if (a->id > b->id) std::swap(a, b);
      touching.emplace_back(a, b);
    }
    // Bullet's manifold order is its own. Sorting by id gives events a steady order, puts
    // duplicates side by side for unique and keeps contacts_ fit for binary_search.
    std::sort(touching.begin(), touching.end(),
              [](auto& x, auto& y) { return std::tie(x.first->id, x.second->id) < std::tie(y.first->id, y.second->id); });
    touching.erase(std::unique(touching.begin(), touching.end()), touching.end());
    std::vector<std::pair<uint64_t, uint64_t>> now;
    now.reserve(touching.size());
    for (auto& [a, b] : touching) {
      now.emplace_back(a->id, b->id);
      if (std::binary_search(contacts_.begin(), contacts_.end(), now.back())) continue;
      // One event for each side, so both objects learn of the other.
      events.push_back({PhysicsEvent::Kind::Contact, a->object, b->object});
      events.push_back({PhysicsEvent::Kind::Contact, b->object, a->object});
    }
    contacts_ = std::move(now);
  }

  static bool AabbOverlap(const btCollisionShape& sa, const btTransform& ta, const btCollisionShape& sb,
                          const btTransform& tb) {
    btVector3 amin, amax, bmin, bmax;
    sa.getAabb(ta, amin, amax);
    sb.getAabb(tb, bmin, bmax);
    return TestAabbAgainstAabb2(amin, amax, bmin, bmax);
  }

  // Cheap bounding boxes first, then a test chosen by shape. Shapes that just touch do not count
  // as overlapping. Both transforms must be current, which DetectTriggers sees to for triggers.
  bool Overlaps(btCollisionObject& trigger, btCollisionObject& other) {
    const btCollisionShape& sa = *trigger.getCollisionShape();
    const btCollisionShape& sb = *other.getCollisionShape();
    const btTransform& ta = trigger.getWorldTransform();
    const btTransform& tb = other.getWorldTransform();
    if (!AabbOverlap(sa, ta, sb, tb)) return false;
    // Exact tests for the shapes triggers use; Bullet's general query (GJK) for the rest.
    const int a = sa.getShapeType(), b = sb.getShapeType();
    if (a == SPHERE_SHAPE_PROXYTYPE && b == SPHERE_SHAPE_PROXYTYPE) {
      btScalar r = static_cast<const btSphereShape&>(sa).getRadius() + static_cast<const btSphereShape&>(sb).getRadius();
      // Squares avoid a root: radii 1 and 0.5 with centers 1.4 apart give 1.96 < 2.25, an overlap;
      // at 1.5 apart the two are equal and it is none.
      return (ta.getOrigin() - tb.getOrigin()).length2() < r * r;
    }
    if (a == BOX_SHAPE_PROXYTYPE && b == SPHERE_SHAPE_PROXYTYPE)
      return SphereInBox(static_cast<const btBoxShape&>(sa), ta, static_cast<const btSphereShape&>(sb), tb);
    if (a == SPHERE_SHAPE_PROXYTYPE && b == BOX_SHAPE_PROXYTYPE)
      return SphereInBox(static_cast<const btBoxShape&>(sb), tb, static_cast<const btSphereShape&>(sa), ta);
    if (a == BOX_SHAPE_PROXYTYPE && b == BOX_SHAPE_PROXYTYPE)
      return BoxesOverlap(static_cast<const btBoxShape&>(sa), ta, static_cast<const btBoxShape&>(sb), tb);
    OverlapHit hit;
    world_.contactPairTest(&trigger, &other, hit);
    return hit.hit;
  }

  // Tests for overlap, not containment: the sphere's center is brought into the box's frame and
  // clamped to the nearest point of the box. With half extents 1, center (1.3, 0.5, 0) and radius
  // 0.5, the nearest point is (1, 0.5, 0) and 0.09 < 0.25 is a hit. A center inside the box is its
  // own nearest point, at distance 0.
  static bool SphereInBox(const btBoxShape& box, const btTransform& tb, const btSphereShape& sphere,
                          const btTransform& ts) {
    const btVector3 h = box.getHalfExtentsWithMargin();
    const btVector3 c = tb.invXform(ts.getOrigin());
    const btVector3 nearest(btClamped(c.x(), -h.x(), h.x()), btClamped(c.y(), -h.y(), h.y()),
                            btClamped(c.z(), -h.z(), h.z()));
    const btScalar r = sphere.getRadius();
    return (c - nearest).length2() < r * r;
  }

  // Separating axes of two oriented boxes (the 3 + 3 face normals and their 9 cross products),
  // worked in a's frame.
  static bool BoxesOverlap(const btBoxShape& a, const btTransform& ta, const btBoxShape& b, const btTransform& tb) {
    const btVector3 hav = a.getHalfExtentsWithMargin(), hbv = b.getHalfExtentsWithMargin();
    const float ha[3] = {hav.x(), hav.y(), hav.z()}, hb[3] = {hbv.x(), hbv.y(), hbv.z()};
    // rm[i][j] is the cosine between a's axis i and b's axis j; tv is the way from a's center to
    // b's along a's axes.
    const btMatrix3x3 rm = ta.getBasis().transposeTimes(tb.getBasis());
    const btVector3 tv = ta.getBasis().transpose() * (tb.getOrigin() - ta.getOrigin());
    float r[3][3], ar[3][3];
    const float t[3] = {tv.x(), tv.y(), tv.z()};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        r[i][j] = rm[i][j];
        // For parallel edges the cross product is zero and both sides of the edge test would be 0,
        // which >= takes as a gap. The small term keeps the right side above 0, so aligned boxes
        // are not called apart.
        ar[i][j] = std::fabs(r[i][j]) + 1e-6f;
      }
    // a's face normals: b's half extents are projected on each axis and added to a's. Aligned
    // boxes of half extent 0.5 need centers about 1.0 apart: 0.9 goes on to the next axis, 1.2
    // ends the test.
    for (int i = 0; i < 3; ++i)
      if (std::fabs(t[i]) >= ha[i] + hb[0] * ar[i][0] + hb[1] * ar[i][1] + hb[2] * ar[i][2]) return false;
    // b's face normals: column j of r projects the center distance and a's extents on b's axis j.
    for (int j = 0; j < 3; ++j)
      if (std::fabs(t[0] * r[0][j] + t[1] * r[1][j] + t[2] * r[2][j]) >=
          hb[j] + ha[0] * ar[0][j] + ha[1] * ar[1][j] + ha[2] * ar[2][j])
        return false;
    // The axis is a's edge i crossed with b's edge j. It is at right angles to both edges, so only
    // the other two axes of each box add to its reach; for i = 1 these are 2 and 0.
    for (int i = 0; i < 3; ++i) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      for (int j = 0; j < 3; ++j) {
        const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        const float ra = ha[i1] * ar[i2][j] + ha[i2] * ar[i1][j];
        const float rb = hb[j1] * ar[i][j2] + hb[j2] * ar[i][j1];
        if (std::fabs(t[i2] * r[i1][j] - t[i1] * r[i2][j]) >= ra + rb) return false;
      }
    }
    // Convex boxes with no separating axis among these 15 must overlap.
    return true;
  }

  // Reports enters as DetectContacts does, against the list of the previous substep. All triggers
  // are placed before any test, since each can also be the other side of a pair.
  void DetectTriggers(std::vector<PhysicsEvent>& events) {
    for (auto& e : entries_)
      if (e->trigger) e->trigger->setWorldTransform(e->TriggerFrame());
    // Key: trigger entry, other entry, whether the other's trigger (not its solid) overlaps.
    // Built in key order, so it stays sorted.
    std::vector<std::tuple<uint64_t, uint64_t, bool>> now;
    // Each trigger is asked for itself, so two overlapping triggers give an event to both. A
    // skipped trigger is not remembered either: if its object gains a component during an overlap,
    // the enter comes at the next substep.
    for (auto& t : entries_) {
      // Only components hear of enters: a trigger on an object with none is skipped.
      if (!t->trigger || t->object->Components().empty()) continue;
      for (auto& o : entries_) {
        if (o.get() == t.get()) continue;
        if (!t->carrier && !o->carrier) continue;  // fixed against fixed never changes
        if (t->carrier && t->carrier == o->carrier) continue;  // parts of one body
        // Body and trigger of the other object are separate keys, so an object with both can cause
        // two enters.
        for (bool otherTrigger : {false, true}) {
          btCollisionObject* other = otherTrigger ? o->trigger.get() : o->body.get();
          if (!other || !Overlaps(*t->trigger, *other)) continue;
          auto key = std::make_tuple(t->id, o->id, otherTrigger);
          now.push_back(key);
          if (!std::binary_search(overlaps_.begin(), overlaps_.end(), key)) events.push_back({PhysicsEvent::Kind::TriggerEnter, t->object, o->object});
        }
      }
    }
    overlaps_ = std::move(now);
  }

  // Bullet's parts point to each other. Each is declared after the ones it uses, so the world is
  // destroyed first and the configuration last.
  btDefaultCollisionConfiguration config_{SmallPools()};
  btCollisionDispatcher dispatcher_{&config_};
  btDbvtBroadphase broadphase_;
  btSequentialImpulseConstraintSolver solver_;
  btDiscreteDynamicsWorld world_{&dispatcher_, &broadphase_, &solver_, &config_};
  int substeps_ = 2;
  uint64_t nextId_ = 1;
  // In rising id order, as entries are added at the back and erasing keeps the order.
  // DetectTriggers relies on it for its sorted keys, and removal from the back for taking carried
  // objects first.
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::pair<Object*, SubstepHook>> hooks_;
  std::vector<std::pair<uint64_t, uint64_t>> contacts_;          // sorted
  std::vector<std::tuple<uint64_t, uint64_t, bool>> overlaps_;   // sorted
};

// Needs a body. Velocities are left as they are.
void Entry::SetObjectFrame(const btTransform& frame) {
  btTransform t = frame * shapeOffset;
  body->setWorldTransform(t);
  // Bullet keeps a second pose for interpolation; it has to jump along, or the old place would
  // live on there.
  body->setInterpolationWorldTransform(t);
  // A moving body is woken so that the next step simulates it from its new place. A fixed one is
  // not woken, so its bounding box is refreshed here at once.
  if (moving)
    body->activate(true);
  else
    world->Dynamics().updateSingleAabb(body.get());
  // Lets readers of the object see the new pose without waiting for the next Step.
  WriteBack();
}

Vec3 BulletBody::Position() const { return FromBt(e_.ObjectFrame().getOrigin()); }
void BulletBody::SetPosition(Vec3 p) {
  btTransform f = e_.ObjectFrame();
  f.setOrigin(ToBt(p));
  e_.SetObjectFrame(f);
}
Quat BulletBody::Rotation() const { return FromBt(e_.ObjectFrame().getRotation()); }
// Turns about the object's origin, not the shape's center: with center (0,1,0), a quarter turn
// about z swings the body to (-1,0,0) from the origin.
void BulletBody::SetRotation(Quat q) {
  btTransform f = e_.ObjectFrame();
  f.setRotation(ToBt(q).normalized());
  e_.SetObjectFrame(f);
}
// The speed of the center of mass, which differs from that of the object's origin when the shape
// is off center and the body spins.
Vec3 BulletBody::LinearVelocity() const { return FromBt(e_.body->getLinearVelocity()); }
void BulletBody::SetLinearVelocity(Vec3 v) {
  if (!e_.moving) return;
  e_.body->setLinearVelocity(ToBt(v));
  // A sleeping body is not moved by Bullet, so the new velocity would have no effect without this.
  e_.body->activate(true);
}
// Shows the spin as the next step will limit it, leaving the stored value alone: a spin of 10
// reads 7 under a limit of 7, and 10 again if the limit is raised to 12 before the step.
Vec3 BulletBody::AngularVelocity() const {
  btVector3 w = e_.body->getAngularVelocity();
  btScalar len = w.length();
  if (len > e_.maxAngular && len > 0) w *= e_.maxAngular / len;
  return FromBt(w);
}
// The limit applies at the next step, as in the mobile engine: a spin set before its limit is
// raised is not cut to the old limit.
void BulletBody::SetAngularVelocity(Vec3 w) {
  if (!e_.moving) return;
  e_.body->setAngularVelocity(ToBt(w));
  e_.body->activate(true);
}
float BulletBody::MaxAngularVelocity() const { return e_.maxAngular; }
// A negative limit becomes 0, which stops the spin at the next step.
void BulletBody::SetMaxAngularVelocity(float limit) { e_.maxAngular = std::max(0.0f, limit); }
// Fixed and sleeping bodies count as resting. For an awake one this is a look at one moment with
// no waiting time, so a body at the top of its flight with little spin can pass too. The limits
// are the rest settings, separate from Bullet's sleep thresholds.
bool BulletBody::Resting() const {
  if (!e_.moving || !e_.body->isActive()) return true;
  return e_.body->getLinearVelocity().length() < e_.restLinear &&
         e_.body->getAngularVelocity().length() < e_.restAngular;
}

}  // namespace

std::unique_ptr<PhysicsWorld> MakeBulletWorld(const json& settings) { return std::make_unique<BulletWorld>(settings); }

// Settings are checked when the factory is called, so a LayoutError for them comes from that call
// and not from here.
PhysicsWorldFactory MakeBulletPhysicsFactory() {
  return [](const json& settings) { return MakeBulletWorld(settings); };
}

}  // namespace hilo

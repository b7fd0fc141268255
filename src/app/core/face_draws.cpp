/*
 * Finds starting draws for a die by trial: it simulates throws until one settles on the wanted
 * face. A DieThrowLab builds its scene and physics world once, and each Throw adds a die, steps
 * the world, records what happened and takes the die out again. FindFaceDraws feeds it candidates
 * from a generator seeded by the face, so the search repeats exactly. The overload taking a folder
 * caches the result, and QueueFaceDraws hands the six values to the game's Random.
 */
#include "app/core/face_draws.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "runtime/component.h"
#include "runtime/layout.h"
#include "platform/math.h"
#include "runtime/object.h"
#include "platform/physics.h"
#include "adapters/physics_bullet.h"
#include "dice/die_faces.h"
#include "platform/random.h"

namespace hilo {

namespace {

using json = nlohmann::json;

// Only what the physics reads: names, tags, placement, props and physics settings.
std::unique_ptr<Object> BuildSceneObject(const ObjectDesc& desc) {
  auto o = std::make_unique<Object>(nullptr, desc.name, ObjectKind::Model);
  ApplyDesc(*o, desc);
  for (const ObjectDesc& c : desc.children) o->AddChild(BuildSceneObject(c));
  return o;
}

// The face the die shows on top, from the die's "faces" prop (pips by outward local axis).
int TopFace(const Object& die) {
  const json& faces = die.Props().at("faces");
  static const std::pair<const char*, Vec3> kAxes[] = {{"+x", {1, 0, 0}}, {"-x", {-1, 0, 0}}, {"+y", {0, 1, 0}},
                                                       {"-y", {0, -1, 0}}, {"+z", {0, 0, 1}}, {"-z", {0, 0, -1}}};
  // Each local axis is rotated into the world and the one with the largest y wins. An unrotated
  // die scores 1 for "+y", 0 for the sides and -1 for "-y", so it reports the "+y" face. Starting
  // at -2, below any unit vector's y, makes the first axis always count; on a tie the earlier axis
  // stays.
  int best = 0;
  float bestUp = -2;
  for (auto& [name, axis] : kAxes) {
    float up = die.Rotation().Rotate(axis).y;
    if (up > bestUp) {
      bestUp = up;
      best = faces.at(name).get<int>();
    }
  }
  return best;
}

}  // namespace

DieThrowLab::DieThrowLab(LayoutDesc world) : layout_(std::move(world)) {
  auto t = layout_.templates.find("Dice");
  if (t == layout_.templates.end()) throw std::invalid_argument("world layout has no 'Dice' template");
  dieTemplate_ = t->second;
  constexpr float big = std::numeric_limits<float>::max();
  float fallback[6] = {-big, big, -big, big, -big, big};
  const char* keys[6] = {"xMin", "xMax", "yMin", "yMax", "zMin", "zMax"};
  const ComponentDesc* bounds = dieTemplate_.FindComponent("DiceMoveBoundry");
  // A missing component or setting leaves that side at the float limit, so the clamp and the
  // play-area check do not restrict it.
  for (int i = 0; i < 6; ++i) box_[i] = bounds ? bounds->settings.value(keys[i], fallback[i]) : fallback[i];
  BuildWorld();
}

DieThrowLab::~DieThrowLab() {
  // The scene leaves the world while both still exist, before the members are destroyed.
  if (world_ && root_) world_->RemoveObject(*root_);
}

std::unique_ptr<DieThrowLab> DieThrowLab::FromFile(const std::filesystem::path& file) {
  return std::make_unique<DieThrowLab>(LoadLayout(file));
}

void DieThrowLab::BuildWorld() {
  world_ = MakeBulletWorld(layout_.physics.is_null() ? json::object() : layout_.physics);
  root_ = std::make_unique<Object>(nullptr, "", ObjectKind::Group);
  bool table = false;
  for (const ObjectDesc& desc : layout_.objects) {
    Object& o = root_->AddChild(BuildSceneObject(desc));
    std::optional<PhysicsShape> shape = ReadPhysicsShape(desc.physics);
    if (o.Tag() == "VarnixTable" && shape) {
      // Height of the shape's upper side: an object at y 1 with a shape centred at 0.5 and half
      // height 2 gives 3.5.
      tableTop_ = o.Position().y + shape->center.y + shape->Half().y;
      // The table is handed a bare pointer, so the lab owns the component; being declared before
      // root_, it is destroyed after the table.
      tableListener_ = std::make_unique<Component>();
      o.AttachComponent(tableListener_.get());
      table = true;
    }
  }
  if (!table) throw std::invalid_argument("world layout has no table tagged 'VarnixTable'");
  world_->AddObject(*root_);
}

DieDraws DieThrowLab::Draw(Random& random) {
  DieDraws d;
  for (int32_t& v : d) v = random.Range(-180, 179);
  return d;
}

DieThrow DieThrowLab::Throw(const DieDraws& draws, int steps) {
  // As the round does: a die from the template at (0, 0, 25); its start draws rotation and
  // spin, raises the spin limit and sets the gravity; the play-area clamp runs every sub-step.
  Object& die = root_->AddChild(BuildSceneObject(dieTemplate_));
  die.SetPosition({0, 0, 25});
  world_->AddObject(die);
  RigidBody* rb = world_->BodyOf(die);
  if (!rb) throw std::invalid_argument("the 'Dice' template has no body");
  rb->SetRotation(QuatFromEulerDegrees({float(draws[0]), float(draws[1]), float(draws[2])}));
  rb->SetAngularVelocity({float(draws[3]), float(draws[4]), float(draws[5])});
  rb->SetMaxAngularVelocity(40);
  world_->SetGravity({0, -270, 0});
  // The hook uses the local rb by reference, which holds for every Step below. It writes the
  // position only when a coordinate was really clamped.
  world_->AddSubstepHook(die, [&] {
    Vec3 p = rb->Position();
    Vec3 c{std::clamp(p.x, box_[0], box_[1]), std::clamp(p.y, box_[2], box_[3]), std::clamp(p.z, box_[4], box_[5])};
    if (c.x != p.x || c.y != p.y || c.z != p.z) rb->SetPosition(c);
  });

  DieThrow out;
  std::vector<PhysicsEvent> events;
  // Index of the last step after which the die was not resting; it stays -1 if the die rests from
  // the first step.
  int lastMoving = -1;
  constexpr float tolerance = 1e-3f;
  for (int step = 0; step < steps; ++step) {
    events.clear();
    world_->Step(fixedStep_, events);
    // Later markers overwrite earlier ones as the die rolls, and tags that give 0 are ignored, so
    // the last real face remains.
    for (const PhysicsEvent& e : events)
      if (e.kind == PhysicsEvent::Kind::TriggerEnter && e.receiver->Tag() == "VarnixTable")
        if (int face = DiceDotCountForTag(e.other->Tag())) out.readFace = face;
    Vec3 p = rb->Position();
    if (p.x < box_[0] - tolerance || p.x > box_[1] + tolerance || p.y < box_[2] - tolerance ||
        p.y > box_[3] + tolerance || p.z < box_[4] - tolerance || p.z > box_[5] + tolerance)
      out.leftPlayArea = true;
    if (p.y < tableTop_) out.belowTable = true;
    if (!rb->Resting()) lastMoving = step;
  }
  out.topFace = TopFace(die);
  // Rest begins with the step after the last moving one: if step 79 was the last, 80 * 0.02 gives
  // 1.6 s. Movement in the final step gives -1, since no rest was seen.
  out.restTime = lastMoving == steps - 1 ? -1 : (lastMoving + 1) * fixedStep_;
  // The world lets go of the die before the tree does, and the next throw starts without it.
  world_->RemoveObject(die);
  root_->DetachChild(die);
  return out;
}

DieDraws FindFaceDraws(int face, DieThrowLab& lab) {
  if (face < 1 || face > 6) throw std::invalid_argument("a die face is 1 to 6");
  // A fixed seed for each face, such as 0x5eed0003 for 3, tries the same candidates in the same
  // order every time.
  Random candidates(0x5eed0000u + static_cast<uint64_t>(face));
  for (int attempt = 0; attempt < 5000; ++attempt) {
    DieDraws d = DieThrowLab::Draw(candidates);
    DieThrow t = lab.Throw(d);
    // Settled with a wide margin, so that frame timing around the judgement cannot matter.
    if (t.readFace == face && t.topFace == face && t.restTime >= 0 && t.restTime <= 2.0 && !t.leftPlayArea &&
        !t.belowTable)
      return d;
  }
  throw std::runtime_error("no throw lands on face " + std::to_string(face));
}

DieDraws FindFaceDraws(int face, const std::filesystem::path& layoutsDir) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, int>, DieDraws> cache;
  // Held during the search too, so a second caller waits and then finds the cached result instead
  // of repeating up to 5000 throws.
  std::lock_guard lock(mutex);
  auto key = std::make_pair(layoutsDir.string(), face);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto lab = DieThrowLab::FromFile(layoutsDir / "GameScene.world.json");
  DieDraws d = FindFaceDraws(face, *lab);
  // Reached only on success; a search that throws leaves no entry.
  cache[key] = d;
  return d;
}

void QueueFaceDraws(Random& random, int face, const std::filesystem::path& layoutsDir) {
  // The search finishes before the first value is queued, so if it throws, random is left
  // untouched. Array order is the order in which the die takes them.
  for (int32_t v : FindFaceDraws(face, layoutsDir)) random.Queue(v);
}

}  // namespace hilo

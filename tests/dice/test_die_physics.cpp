// The Bullet adapter: bodies, triggers and contacts as the round relies on them, layout
// errors, determinism, and the fairness of the game screen's die.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/core/face_draws.h"
#include "die_fixture.h"
#include "runtime/component.h"
#include "adapters/physics_bullet.h"

namespace hilo::test {
namespace {

using json = nlohmann::json;

// A small world built by hand: objects with no screen, as tools and the throw lab make them.
class ScratchWorld {
 public:
  explicit ScratchWorld(json settings = {{"fixedSubsteps", 2}}) : world(MakeBulletWorld(settings)) {
    world->SetGravity({0, -270, 0});
  }
  ~ScratchWorld() { world->RemoveObject(root); }
  Object& Add(const std::string& name, const std::string& tag, Vec3 position, json physics, Object* parent = nullptr) {
    auto o = std::make_unique<Object>(nullptr, name, ObjectKind::Model);
    o->SetTag(tag);
    o->SetPosition(position);
    o->MutableProps()["physics"] = std::move(physics);
    Object& added = (parent ? *parent : root).AddChild(std::move(o));
    return added;
  }
  // Steps and returns "kind receiver>other" lines.
  std::vector<std::string> Step(int steps = 1) {
    std::vector<std::string> out;
    for (int i = 0; i < steps; ++i) {
      std::vector<PhysicsEvent> events;
      world->Step(0.02, events);
      for (const PhysicsEvent& e : events)
        out.push_back(std::string(e.kind == PhysicsEvent::Kind::Contact ? "contact " : "enter ") + e.receiver->Name() +
                      ">" + e.other->Name());
    }
    return out;
  }

  Object root{nullptr, "", ObjectKind::Group};
  std::unique_ptr<PhysicsWorld> world;
  Component listener;  // triggers are watched only on objects with components
};

json Floor() {
  return {{"shape", "box"}, {"halfExtents", {20, 1, 20}}, {"center", {0, -1, 0}}, {"friction", 1}, {"restitution", 0},
          {"trigger", {{"shape", "box"}, {"halfExtents", {20, 0.5, 20}}, {"center", {0, 0, 0}}}}};
}
json Die() {
  return {{"shape", "box"}, {"halfExtents", {2, 2, 2}}, {"mass", 1}, {"friction", 0.5}, {"restitution", 0},
          {"linearDamping", 0.1}, {"angularDamping", 0.1}};
}

TEST(BulletWorld, ReportsEachEnterAndEachNewContactOnceInAFixedOrder) {
  ScratchWorld w;
  Object& floor = w.Add("floor", "VarnixTable", {0, 0, 0}, Floor());
  floor.AttachComponent(&w.listener);
  Object& box = w.Add("box", "Cube", {0, 5, 0}, Die());
  w.Add("bottom", "DiceSide2", {0, -1.7f, 0}, {{"trigger", {{"shape", "sphere"}, {"radius", 0.25}}}}, &box);
  w.Add("top", "DiceSide4", {0, 1.7f, 0}, {{"trigger", {{"shape", "sphere"}, {"radius", 0.25}}}}, &box);
  w.world->AddObject(w.root);
  std::vector<std::string> all = w.Step(100);
  // The floor's trigger (0.5 above the floor) hears the die's box, then its bottom marker; the
  // top marker never gets there. Box and floor touch once: both sides hear it, the first
  // registered first.
  EXPECT_EQ(all, (std::vector<std::string>{"enter floor>box", "enter floor>bottom", "contact floor>box",
                                           "contact box>floor"}));
  EXPECT_TRUE(w.world->BodyOf(box)->Resting());
  EXPECT_NEAR(box.Position().y, 2, 0.1);
  // Lifted out and dropped again: the same enters and contact once more.
  w.world->BodyOf(box)->SetPosition({0, 8, 0});
  std::vector<std::string> again = w.Step(100);
  EXPECT_EQ(again, all);
  floor.DetachComponent(&w.listener);
}

TEST(BulletWorld, SpinIsLimitedAtTheStepNotWhenSet) {
  ScratchWorld w;
  Object& box = w.Add("box", "Cube", {0, 50, 0}, Die());
  w.world->AddObject(w.root);
  RigidBody& rb = *w.world->BodyOf(box);
  EXPECT_FLOAT_EQ(rb.MaxAngularVelocity(), 7);  // the engine's default
  rb.SetAngularVelocity({179, 179, 179});
  EXPECT_NEAR(rb.AngularVelocity().Length(), 7, 1e-3);
  rb.SetMaxAngularVelocity(40);  // raised before the step: the spin is cut to 40, not 7
  EXPECT_NEAR(rb.AngularVelocity().Length(), 40, 1e-3);
  w.Step(3);
  EXPECT_LE(rb.AngularVelocity().Length(), 40.001f);
  EXPECT_GT(rb.AngularVelocity().Length(), 39);
}

TEST(BulletWorld, SubstepHooksRunEverySubstepUntilTheOwnerLeaves) {
  ScratchWorld w(json{{"fixedSubsteps", 3}});
  Object& box = w.Add("box", "Cube", {0, 50, 0}, Die());
  w.world->AddObject(w.root);
  int calls = 0;
  w.world->AddSubstepHook(box, [&] { ++calls; });
  w.Step(2);
  EXPECT_EQ(calls, 6);
  w.world->RemoveObject(box);
  EXPECT_EQ(w.world->BodyOf(box), nullptr);
  w.Step(1);
  EXPECT_EQ(calls, 6);
}

TEST(BulletWorld, BadSettingsNameTheObject) {
  struct Case {
    json physics;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{{"shape", "box"}, {"halfExtent", {1, 1, 1}}}, "unknown key 'halfExtent'"},
      {{{"shape", "box"}}, "a box needs 'halfExtents'"},
      {{{"shape", "cone"}}, "unknown shape 'cone'"},
      {{{"shape", "sphere"}, {"radius", 0}}, "positive 'radius'"},
      {{{"mass", 1}}, "a body needs a 'shape'"},
      {{{"trigger", {{"shape", "box"}, {"halfExtents", {1, 1, 1}}, {"mass", 2}}}}, "unknown trigger key 'mass'"},
      {{{"shape", "box"}, {"halfExtents", {1, 1}}}, "'halfExtents' must be [x, y, z]"},
  };
  for (const Case& c : cases) {
    ScratchWorld w;
    w.Add("Broken", "", {}, c.physics);
    try {
      w.world->AddObject(w.root);
      ADD_FAILURE() << c.physics.dump() << " was accepted";
    } catch (const LayoutError& e) {
      EXPECT_NE(std::string(e.what()).find("object 'Broken'"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(MakeBulletWorld(json{{"substeps", 2}}), LayoutError);
}

// The lab reuses one world for every throw, as the screen does; its landings must not depend on
// the throws before.
TEST(DieThrowLab, TheSameDrawsGiveTheSameLandingWhateverCameBefore) {
  auto reused = DieThrowLab::FromFile(GameLayouts() / "GameScene.world.json");
  Random r(99);
  std::vector<DieDraws> draws;
  for (int i = 0; i < 8; ++i) draws.push_back(DieThrowLab::Draw(r));
  for (const DieDraws& d : draws) {
    DieThrow a = reused->Throw(d);
    DieThrow b = DieThrowLab::FromFile(GameLayouts() / "GameScene.world.json")->Throw(d);
    EXPECT_EQ(a.readFace, b.readFace);
    EXPECT_EQ(a.topFace, b.topFace);
    EXPECT_EQ(a.restTime, b.restTime);
  }
}

// Throws as the round makes them, judged 2.7 s later: every die at rest and read as the face on
// top, never outside the play area or through the table; faces uniform. (bench_physics runs the
// same over 60,000 throws.)
TEST(DieFairness, EveryThrowRestsAndReadsTheTopFaceAndFacesAreUniform) {
  auto lab = DieThrowLab::FromFile(GameLayouts() / "GameScene.world.json");
  Random r(2024);
  constexpr int kThrows = 1000;
  int counts[7] = {};
  for (int i = 0; i < kThrows; ++i) {
    DieDraws d = DieThrowLab::Draw(r);
    DieThrow t = lab->Throw(d);
    ASSERT_GE(t.restTime, 0) << "still moving at the judgement, throw " << i;
    ASSERT_EQ(t.readFace, t.topFace) << "throw " << i;
    ASSERT_FALSE(t.leftPlayArea) << "throw " << i;
    ASSERT_FALSE(t.belowTable) << "throw " << i;
    ++counts[t.topFace];
  }
  EXPECT_EQ(counts[0], 0);
  double chi2 = 0, expected = kThrows / 6.0;
  for (int f = 1; f <= 6; ++f) chi2 += (counts[f] - expected) * (counts[f] - expected) / expected;
  EXPECT_LT(chi2, 11.07);
  const double lo = double(counts[1] + counts[2] + counts[3]) / kThrows;
  EXPECT_NEAR(lo, 0.5, 0.05);
}

TEST(FaceDraws, FindsDrawsForEveryFaceAndRejectsOthers) {
  auto lab = DieThrowLab::FromFile(GameLayouts() / "GameScene.world.json");
  for (int face = 1; face <= 6; ++face) {
    DieDraws d = FindFaceDraws(face, *lab);
    for (int32_t v : d) EXPECT_TRUE(v >= -180 && v <= 179);
    DieThrow t = lab->Throw(d);
    EXPECT_EQ(t.readFace, face);
    EXPECT_EQ(t.topFace, face);
  }
  EXPECT_THROW(FindFaceDraws(7, *lab), std::invalid_argument);
}

}  // namespace
}  // namespace hilo::test

// The die's start, play area, visibility, the throw marker, table uniqueness and die colours,
// through a runtime on small layouts.
#include <gtest/gtest.h>

#include <cmath>

#include "dice/dice_color_change_handler_script.h"
#include "dice/dice_color_changer_script.h"
#include "dice/dice_move_boundry.h"
#include "dice/dice_visibility_script.h"
#include "app/core/face_draws.h"
#include "die_fixture.h"

namespace hilo::test {
namespace {

float Length(Vec3 v) { return v.Length(); }

void QueueDraws(Random& r, const DieDraws& d) {
  for (int32_t v : d) r.Queue(v);
}

TEST(DiceRotater, LimitsTheDrawnSpinTo40AndSetsTheGravity) {
  DieRuntime rt("DieTable");
  QueueDraws(rt.random, {10, 20, 30, 179, 179, 179});
  Object& die = rt.Throw();
  rt.Frames(1);
  RigidBody& rb = rt.Body(die);
  EXPECT_EQ(rt.random.QueuedCount(), 0u);
  EXPECT_FLOAT_EQ(rb.MaxAngularVelocity(), 40);
  // The spin keeps its direction; only its size is cut (to 40, not to the engine's default 7).
  Vec3 w = rb.AngularVelocity();
  EXPECT_NEAR(Length(w), 40, 0.5);
  EXPECT_NEAR(w.x, w.y, 0.5);
  EXPECT_NEAR(w.y, w.z, 0.5);
  EXPECT_FLOAT_EQ(rt.runtime->Gravity().y, -270);
  EXPECT_FLOAT_EQ(rt.Scr().Physics()->Gravity().y, -270);
  EXPECT_LT(rb.LinearVelocity().y, 0);  // falls; no push from code
  EXPECT_FLOAT_EQ(rb.LinearVelocity().x, 0);
}

// Draws found in a scratch world land the real die on that face, read by the table's trigger;
// a hidden die lands and is read just the same.
struct LandingCase {
  int face;
  bool hidden;
};
class DieLanding : public testing::TestWithParam<LandingCase> {};

TEST_P(DieLanding, QueuedDrawsLandOnTheChosenFace) {
  const LandingCase c = GetParam();
  DieRuntime rt("DieTable");
  EventRecorder table;
  rt.Scr().Find("Table")->AttachComponent(&table);
  QueueFaceDraws(rt.random, c.face, GameLayouts());
  Object& die = rt.Throw();
  if (c.hidden) rt.Scr().FindComponent<DiceVisibilityScript>()->DiceInvisible();
  rt.Frames(135);
  int read = 0;
  for (const std::string& tag : table.enters)
    if (int f = DiceDotCountForTag(tag)) read = f;
  EXPECT_EQ(read, c.face);
  EXPECT_TRUE(rt.Body(die).Resting());
  EXPECT_EQ(die.RendererEnabled(), !c.hidden);
  EXPECT_FALSE(table.contacts.empty());
  rt.Scr().Find("Table")->DetachComponent(&table);
}

INSTANTIATE_TEST_SUITE_P(Faces, DieLanding,
                         testing::Values(LandingCase{1, false}, LandingCase{2, false}, LandingCase{3, false},
                                         LandingCase{4, false}, LandingCase{5, false}, LandingCase{6, false},
                                         LandingCase{1, true}, LandingCase{6, true}));

TEST(DiceVisibilityScript, HidesAndShowsTheDieAndANewDieStartsVisible) {
  DieRuntime rt("DieTable");
  auto* visibility = rt.Scr().FindComponent<DiceVisibilityScript>();
  ASSERT_NE(visibility, nullptr);
  visibility->DiceInvisible();  // no die yet: nothing happens
  visibility->DiceVisible();
  Object& first = rt.Throw();
  rt.Frames(1);
  visibility->DiceInvisible();
  EXPECT_FALSE(first.RendererEnabled());
  visibility->DiceVisible();
  EXPECT_TRUE(first.RendererEnabled());
  visibility->DiceInvisible();
  rt.Scr().Remove(first);
  rt.Frames(1);
  Object& second = rt.Throw();
  rt.Frames(1);
  EXPECT_TRUE(second.RendererEnabled());
}

TEST(DiceMoveBoundry, KeepsTheDieInThePlayAreaWithoutTouchingItsVelocity) {
  DieRuntime rt("DieTable");
  Object& die = rt.Throw();
  rt.Frames(1);
  RigidBody& rb = rt.Body(die);
  rb.SetPosition({100, 50, -30});
  rb.SetLinearVelocity({60, 0, 0});
  rt.Frames(1);
  // The box is the layout's; the die is held on its edges.
  const DiceMoveBoundry* box = die.GetComponent<DiceMoveBoundry>();
  ASSERT_NE(box, nullptr);
  ASSERT_LT(box->xMax, 100);
  ASSERT_GT(box->zMin, -30);
  Vec3 p = rb.Position();
  EXPECT_FLOAT_EQ(p.x, box->xMax);
  EXPECT_LE(p.y, box->yMax);  // clamped after each sub-step; the last one fell a little
  EXPECT_GT(p.y, box->yMax - 1);
  EXPECT_FLOAT_EQ(p.z, box->zMin);
  EXPECT_GT(rb.LinearVelocity().x, 55);
  EXPECT_FLOAT_EQ(die.Position().x, box->xMax);  // the object follows its body
}

// The marker turns every frame but leaves queued draws alone: they are the next throw's.
TEST(SpawnRotate, TakesAFreshRotationEveryFrameAtItsFixedPlace) {
  DieRuntime rt("DieTable");
  rt.Frames(1);
  Object& spawn = *rt.Scr().Find("throwSpawn");
  spawn.SetPosition({0, 0, 0});
  for (int32_t v : {-180, 0, 179}) rt.random.Queue(v);
  rt.Frames(1);
  const Quat first = spawn.Rotation();
  rt.Frames(1);
  const Quat second = spawn.Rotation();
  EXPECT_EQ(rt.random.QueuedCount(), 3u);
  EXPECT_LT(std::fabs(first.x * second.x + first.y * second.y + first.z * second.z + first.w * second.w), 1 - 1e-6);
  EXPECT_FLOAT_EQ(spawn.Position().x, 50);
  EXPECT_FLOAT_EQ(spawn.Position().y, 4);
  EXPECT_FLOAT_EQ(spawn.Position().z, 4);
}

struct TableCase {
  const char* layout;
  bool instantiateAnother;
  int tablesLeft;
  bool firstStays;
};
class TableUniqueness : public testing::TestWithParam<TableCase> {};

TEST_P(TableUniqueness, ATableThatFindsAnotherAtItsCreationGoes) {
  const TableCase c = GetParam();
  DieRuntime rt(c.layout);
  if (c.instantiateAnother) rt.Scr().Instantiate("Table", {}, {});
  rt.Frames(1);
  EXPECT_EQ(static_cast<int>(rt.Scr().FindAllWithTag("VarnixTable").size()), c.tablesLeft);
  EXPECT_EQ(rt.Scr().Find("TableA") != nullptr, c.firstStays);
  rt.Frames(1);  // the removed ones are freed without trouble
}

INSTANTIATE_TEST_SUITE_P(Cases, TableUniqueness,
                         testing::Values(TableCase{"OneTable", false, 1, true},  // a lone table stays
                                         TableCase{"Tables", false, 0, false},   // created together: both go
                                         TableCase{"OneTable", true, 1, true}));  // a later one goes

class DieColors : public testing::Test {
 protected:
  DieColors() {
    // The last visit ended on a win, with colour 7.
    rt.store.SetInt(kSaveDiceColorChangerCountKey, 4);
    rt.store.SetInt(kSaveRandomColorNumberKey, 7);
    rt.runtime->OpenScreen("DieColors");
    handler = rt.Scr().FindComponent<DiceColorChangeHandlerScript>();
  }
  // A die of the next throw, after its first frame.
  Object& NewDie() {
    if (die) rt.Scr().Remove(*die);
    die = &rt.Scr().Instantiate("Dice", {}, {});
    rt.Frames(1);
    return *die;
  }
  Color Body() { return die->Materials().at(1); }

  DieRuntime rt{""};
  DiceColorChangeHandlerScript* handler = nullptr;
  Object* die = nullptr;
};

TEST_F(DieColors, AVisitStartsWithANewColourThatWinsKeepAndALossRedraws) {
  rt.random.Queue(3);
  rt.Frames(1);
  EXPECT_EQ(rt.store.GetInt(kSaveDiceColorChangerCountKey), 0);
  NewDie();  // the first die of the visit draws, though the last visit ended on a win
  EXPECT_EQ(rt.random.QueuedCount(), 0u);
  EXPECT_EQ(Body(), *DiceColorFor(3));
  EXPECT_EQ(die->Materials().at(0), (Color{0.1f, 0.1f, 0.1f, 1}));
  EXPECT_EQ(rt.store.GetInt(kSaveRandomColorNumberKey), 3);
  EXPECT_EQ(rt.LogCount("Random Number Is  3"), 1);

  rt.Frames(50);  // one second of game time
  EXPECT_EQ(rt.store.GetInt(kSaveDiceColorChangerCountKey), 1);
  rt.random.Queue(11);  // must stay unused while the colour is kept
  for (int win = 1; win <= 3; ++win) {
    handler->DontChangeDiceColorWhenPlayerWinTheGameCountFunction();
    EXPECT_EQ(rt.store.GetInt(kSaveDiceColorChangerCountKey), 1 + win);
    NewDie();
    EXPECT_EQ(Body(), *DiceColorFor(3)) << "win " << win;
    EXPECT_EQ(handler->changeDiceColorCount, 1 + win);
  }
  EXPECT_EQ(rt.random.QueuedCount(), 1u);

  handler->ChangeDiceColorWhenPlayerLooseTheGameCountFunction();
  EXPECT_EQ(rt.store.GetInt(kSaveDiceColorChangerCountKey), 0);
  NewDie();
  EXPECT_EQ(rt.random.QueuedCount(), 0u);
  EXPECT_EQ(Body(), *DiceColorFor(11));
  EXPECT_EQ(rt.store.GetInt(kSaveRandomColorNumberKey), 11);
  EXPECT_EQ(rt.LogCount("Random Number Is  11"), 1);
}

TEST_F(DieColors, ANumberOutsideTheTablePaintsNothing) {
  rt.Frames(55);  // the count is 1: the stored number is used
  for (int32_t number : {0, 16, -3}) {
    rt.store.SetInt(kSaveRandomColorNumberKey, number);
    NewDie();
    EXPECT_EQ(Body(), (Color{1, 1, 1, 1})) << number;
    EXPECT_EQ(rt.LogCount("Random Number Is  " + std::to_string(number)), 1);
  }
}

TEST(DiceColorFor, HoldsTheFifteenColours) {
  EXPECT_EQ(*DiceColorFor(1), (Color{0.6090705f, 1, 0.2122642f, 1}));
  EXPECT_EQ(*DiceColorFor(10), (Color{0, 0.5243179f, 1, 1}));
  EXPECT_EQ(*DiceColorFor(15), (Color{0.35f, 0.35f, 0.35f, 1}));
  EXPECT_FALSE(DiceColorFor(0));
  EXPECT_FALSE(DiceColorFor(16));
}

}  // namespace
}  // namespace hilo::test

#pragma once
// Throws of the die in a scratch world built from the game screen's world layout, made exactly as
// the round makes them: tests and automation use it to find the six draws that land the die on a
// chosen face, then queue them on Random so that the real physics lands it there.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "dice/die_faces.h"
#include "runtime/layout.h"

namespace hilo {

class Component;
class Object;
class PhysicsWorld;
class Random;

// The six draws of a die's start, in the order it takes them: rotation x, y, z (degrees), then
// spin x, y, z (rad/s), each in -180..179.
using DieDraws = std::array<int32_t, 6>;

struct DieThrow {
  int readFace = 0;        // the last face marker the table's trigger reported, as a face (0: none)
  int topFace = 0;         // the face on top at the end, from the die's orientation
  double restTime = -1;    // from then on the die was at rest; -1 if it was still moving at the end
  bool leftPlayArea = false;  // ever outside the play-area box
  bool belowTable = false;    // its centre ever under the table top
};

class DieThrowLab {
 public:
  // `world`: a layout part with the screen's "physics", the table (tag "VarnixTable") among its
  // "objects" and the "Dice" template.
  explicit DieThrowLab(LayoutDesc world);
  static std::unique_ptr<DieThrowLab> FromFile(const std::filesystem::path& file);
  ~DieThrowLab();

  // One throw from (0, 0, 25), followed for `steps` fixed steps (135 = the round's 2.7 s).
  DieThrow Throw(const DieDraws& draws, int steps = 135);
  static DieDraws Draw(Random& random);

 private:
  void BuildWorld();

  LayoutDesc layout_;
  ObjectDesc dieTemplate_;
  std::unique_ptr<Component> tableListener_;  // the world watches only triggers with components
  std::unique_ptr<Object> root_;
  std::unique_ptr<PhysicsWorld> world_;
  float box_[6] = {};  // the play area: xMin, xMax, yMin, yMax, zMin, zMax
  float tableTop_ = 0;
  double fixedStep_ = 0.02;
};

// Six draws that land the die on `face` (1..6) well before the judgement, read correctly.
// Deterministic for a given layout.
DieDraws FindFaceDraws(int face, DieThrowLab& lab);
// The same for the world layout "GameScene.world.json" in `layoutsDir` (results are cached).
DieDraws FindFaceDraws(int face, const std::filesystem::path& layoutsDir);
// Queues the draws for the next die on `random`: queue just before the frame in which the die is
// created (its start takes them before anything else of that frame draws).
void QueueFaceDraws(Random& random, int face, const std::filesystem::path& layoutsDir);

}  // namespace hilo

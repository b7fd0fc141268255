#pragma once
// A runtime on a small test layout with the die components, the Bullet world and in-memory
// services; one frame is one fixed step of 0.02 s.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dice/die_components.h"
#include "platform/local_store.h"
#include "simulated/memory_local_store.h"
#include "platform/log.h"
#include "runtime/object.h"
#include "adapters/physics_bullet.h"
#include "platform/random.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "platform/services.h"

namespace hilo::test {

inline std::filesystem::path DieTestLayouts() { return std::filesystem::path(HILO_TEST_SOURCE_DIR) / "layouts"; }

inline std::filesystem::path GameLayouts() {
  if (const char* dir = std::getenv("HILO_LAYOUTS")) return dir;
  return HILO_SOURCE_LAYOUTS;
}

// Hears what an object's components would hear; attached by hand to a layout object.
class EventRecorder : public Component {
 public:
  void OnContact(Object& other) override { contacts.push_back(other.Tag()); }
  void OnTriggerEnter(Object& other) override { enters.push_back(other.Tag()); }
  std::vector<std::string> contacts, enters;
};

class DieRuntime {
 public:
  explicit DieRuntime(const std::string& screen, uint64_t seed = 7) : random(seed) {
    log.SetSink(nullptr);
    services.log = &log;
    services.store = &store;
    services.random = &random;
    RegisterDieComponents(registry);
    registry.Add<Component>("DiceController");  // the world file carries the round's controller; not under test here
    RuntimeConfig config;
    config.layoutsDir = DieTestLayouts();
    config.physics = MakeBulletPhysicsFactory();
    runtime = std::make_unique<Runtime>(services, registry, config);
    if (!screen.empty()) runtime->OpenScreen(screen);
  }

  Screen& Scr() { return *runtime->CurrentScreen(); }
  void Frames(int n = 1) {
    for (int i = 0; i < n; ++i) runtime->Frame(0.02);
  }
  // As the round throws: a die from the template at (0, 0, 25) with the marker's rotation.
  Object& Throw() {
    Object* spawn = Scr().Find("throwSpawn");
    return Scr().Instantiate("Dice", {0, 0, 25}, spawn ? spawn->Rotation() : Quat{});
  }
  RigidBody& Body(Object& o) {
    RigidBody* rb = Scr().Physics()->BodyOf(o);
    EXPECT_NE(rb, nullptr) << o.Name() << " has no body";
    return *rb;
  }
  int LogCount(const std::string& text) const {
    int n = 0;
    for (const LogLine& l : log.Lines()) n += l.text == text;
    return n;
  }

  Log log;
  MemoryLocalStore store;
  Random random;
  Services services;
  ComponentRegistry registry;
  std::unique_ptr<Runtime> runtime;
};

}  // namespace hilo::test

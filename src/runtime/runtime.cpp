/*
 * Runs the game one frame at a time and switches between screens built from layout files. Input
 * calls only queue events. Frame then advances the clock, applies those events, drains async
 * results, and runs fixed steps, update hooks and routines before rendering. A screen asked for
 * during a frame waits in pendingScreen_ until that frame's work is done, so running hooks keep
 * the screen they started on. Persistent components live beside the screen and are carried over
 * when it is replaced. Hooks and handlers called here go through Contain, so one that throws is
 * reported and the frame carries on.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/local_store.h"
#include "platform/log.h"
#include "runtime/layers.h"
#include "runtime/layout.h"
#include "runtime/main_loop_queue.h"

namespace hilo {
namespace {

// A layout check may run components that write the store: their writes stay here, reads see
// them over the player's values, and nothing reaches the player's store.
class StoreOverlay final : public LocalStore {
 public:
  // The store underneath is borrowed and may be null, in which case reads that find nothing here
  // return the fallback.
  explicit StoreOverlay(const LocalStore* under) : under_(under) {}
  int32_t GetInt(const std::string& key, int32_t fallback = 0) const override {
    if (auto it = ints_.find(key); it != ints_.end()) return it->second;
    return Erased(key) || !under_ ? fallback : under_->GetInt(key, fallback);
  }
  // Within the overlay a key holds either an int or a string, so writing one kind drops the other.
  void SetInt(const std::string& key, int32_t value) override {
    strings_.erase(key);
    ints_[key] = value;
  }
  std::string GetString(const std::string& key, const std::string& fallback = "") const override {
    if (auto it = strings_.find(key); it != strings_.end()) return it->second;
    return Erased(key) || !under_ ? fallback : under_->GetString(key, fallback);
  }
  void SetString(const std::string& key, const std::string& value) override {
    ints_.erase(key);
    strings_[key] = value;
  }
  bool HasKey(const std::string& key) const override {
    if (ints_.count(key) || strings_.count(key)) return true;
    return !Erased(key) && under_ && under_->HasKey(key);
  }
  // Clearing the two maps is not enough, since a read would then fall through to the store
  // underneath. The erased mark stops that. It stays after a later Set, which does no harm because
  // the maps are looked up first.
  void DeleteKey(const std::string& key) override {
    ints_.erase(key);
    strings_.erase(key);
    erased_.insert(key);
  }
  void Flush() override {}

 private:
  bool Erased(const std::string& key) const { return erased_.count(key) != 0; }
  const LocalStore* under_;
  std::map<std::string, int32_t> ints_;
  std::map<std::string, std::string> strings_;
  std::set<std::string> erased_;
};

}  // namespace

Runtime::Runtime(Services& services, const ComponentRegistry& registry, RuntimeConfig config)
    : services_(services), registry_(registry), config_(std::move(config)) {
  persistentRoutines_.onError = [this](const std::string& routine, const std::string& what) {
    ReportError("routine " + routine, what);
  };
}

// Order matters here. Routines are cleared before the persistent components they belong to, and
// components go before the objects they were attached to. The flush comes last so that it also
// covers writes made in OnDestroyed.
Runtime::~Runtime() {
  if (screen_) screen_->Shutdown();
  screen_.reset();
  persistentRoutines_.Clear();
  for (auto& c : persistent_) Contain(c->TypeName(), "OnDestroyed", [&] { c->OnDestroyed(); });
  persistent_.clear();
  persistentObjects_.clear();
  if (services_.store) services_.store->Flush();
}

void Runtime::ReportError(const std::string& where, const std::string& what) {
  if (services_.log) services_.log->Error(where + ": " + what);
}

// Joins the two parts with a dot only when both are present: "DiceController" and "OnUpdate" give
// "DiceController.OnUpdate", while an empty part leaves the other alone.
std::string Runtime::Where(std::string_view who, std::string_view what) {
  std::string out(who);
  if (!out.empty() && !what.empty()) out += '.';
  out += what;
  return out;
}

void Runtime::RunHandler(const std::string& name) {
  if (!screen_) return;
  if (const std::function<void()>* h = screen_->FindHandler(name)) Contain("handler", name, *h);
}

void Runtime::SetGravity(Vec3 g) {
  gravity_ = g;
  if (screen_ && screen_->Physics()) screen_->Physics()->SetGravity(g);
}

void Runtime::SetSettingOverride(const std::string& key, nlohmann::json value) { overrides_[key] = std::move(value); }

// Null means that no override exists; an override set to JSON null still gives a non-null pointer.
// The pointer leads into overrides_, so use it at once rather than keep it.
const nlohmann::json* Runtime::SettingOverride(const std::string& key) const {
  auto it = overrides_.find(key);
  return it == overrides_.end() ? nullptr : &*it;
}

// The component is in persistent_ before its hooks run, so Find can already return it from
// OnCreated. OnStart follows at once instead of waiting for the next frame. A hook that throws is
// reported, and the component stays registered.
Component& Runtime::AddPersistent(const std::string& typeName, nlohmann::json settings) {
  std::unique_ptr<Component> c = registry_.Create(typeName);
  if (!c) throw LayoutError("no component type '" + typeName + "'");
  auto object = std::make_unique<Object>(nullptr, typeName, ObjectKind::Marker);
  c->Attach(*this, *object, typeName, std::move(settings));
  object->AttachComponent(c.get());
  c->MakePersistent();
  Component& added = *c;
  persistentObjects_.push_back(std::move(object));
  persistent_.push_back(std::move(c));
  Contain(typeName, "OnCreated", [&] { added.OnCreated(); });
  added.MarkStarted();
  Contain(typeName, "OnStart", [&] { added.OnStart(); });
  return added;
}

void Runtime::CheckLayout(const std::string& name) {
  // Built on a scratch runtime so that nothing of the current screen is touched.
  StoreOverlay store(services_.store);
  Log log;
  log.SetSink(nullptr);
  MainLoopQueue queue;
  Services scratch = services_;
  scratch.store = &store;
  scratch.log = &log;
  scratch.queue = &queue;
  // The probe is never inside a frame, so OpenScreen builds at once and a LayoutError goes
  // straight to the caller. The store, log and queue are declared before it because its destructor
  // still uses the services.
  Runtime probe(scratch, registry_, config_);
  probe.OpenScreen(name);
}

// Within a frame only the name is recorded, and a later call in the same frame replaces an earlier
// one.
void Runtime::OpenScreen(const std::string& name) {
  pendingScreen_ = name;
  if (!inFrame_) SwitchScreen();
}

void Runtime::SwitchScreen() {
  if (pendingScreen_.empty()) return;
  // The request is cleared before loading, so a layout that fails to load is not tried again on
  // the next frame.
  std::string name = std::move(pendingScreen_);
  pendingScreen_.clear();
  // The new layout is read before the old screen ends: a file that cannot be read leaves the
  // player where they were, with the error reported, instead of on no screen at all.
  auto file = config_.layoutsDir / (name + ".json");
  if (!std::filesystem::exists(file)) throw LayoutError(file.string() + ": no layout for screen '" + name + "'");
  LayoutDesc layout = LoadLayout(file);
  if (screen_) {
    // Persistent components must be taken out before Shutdown, or they would end with the old
    // screen.
    for (auto& c : screen_->TakePersistent(persistentObjects_)) persistent_.push_back(std::move(c));
    // Everything of the old screen ends here: routines, pending callbacks, components.
    screen_->Shutdown();
    screen_.reset();
  }
  events_.clear();  // presses aimed at the old screen go nowhere
  // Build first under screen_ so that OnCreated hooks find partners on the new screen.
  screen_ = std::make_unique<Screen>(*this, name, file.string());
  screen_->Build(layout);
  if (services_.log) services_.log->Info("Opened screen " + name);
  if (onScreenOpened) onScreenOpened(name);
}

bool Runtime::CanClick(const std::string& objectName, std::string* why) const {
  auto fail = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (!screen_) return fail("no screen is open");
  Object* o = screen_->Find(objectName);
  if (!o) return fail("no object named '" + objectName + "' on " + screen_->Name());
  if (!o->ActiveInHierarchy()) return fail("'" + objectName + "' is not shown");
  if (!o->Interactable()) return fail("'" + objectName + "' is not interactable");
  // An input field counts as bound through its edit handler, every other kind through its click
  // handler.
  const std::string& h = o->Kind() == ObjectKind::InputField ? o->OnEdit() : o->OnClick();
  if (h.empty()) return fail("'" + objectName + "' has no handler");
  return true;
}

// Nothing is checked at this point. The target is looked up when the event is applied, and a press
// it cannot take by then is dropped.
void Runtime::Click(const std::string& objectName) { events_.push_back({InputEvent::Kind::Click, objectName, "", false}); }

void Runtime::Edit(const std::string& objectName, const std::string& text) {
  events_.push_back({InputEvent::Kind::Edit, objectName, text, false});
}

void Runtime::PressBack() {
  // In the background the key belongs to what is in front (a playing ad, the store page): the
  // game must not find it waiting when it comes back.
  if (paused_) return;
  events_.push_back({InputEvent::Kind::Back, "", "", false});
}

void Runtime::SetPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused && services_.store) services_.store->Flush();
  for (auto& c : persistent_) Contain(c->TypeName(), "OnAppPause", [&] { c->OnAppPause(paused); });
  if (screen_) screen_->DispatchPause(paused);
}

void Runtime::SetFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  for (auto& c : persistent_) Contain(c->TypeName(), "OnAppFocus", [&] { c->OnAppFocus(focused); });
  if (screen_) screen_->DispatchFocus(focused);
}

// Runs at once, without the queue or the CanClick checks. True means the handler was found, not
// that it succeeded, since anything it throws is contained.
bool Runtime::InvokeHandler(const std::string& name) {
  if (!screen_) return false;
  if (!screen_->FindHandler(name)) return false;
  RunHandler(name);
  return true;
}

// backDown_ is reset here, so a back press is visible for one frame only. Each event leaves the
// queue before its handler runs, so a handler may queue more, and those are applied in this same
// loop.
void Runtime::ApplyEvents() {
  backDown_ = false;
  while (!events_.empty() && screen_) {
    InputEvent e = std::move(events_.front());
    events_.pop_front();
    switch (e.kind) {
      case InputEvent::Kind::Back:
        backDown_ = true;
        break;
      case InputEvent::Kind::Click: {
        // Checked for each press because an earlier event may have changed the screen: with two
        // presses queued on one button, the second is dropped if the first one's handler hides it.
        if (!CanClick(e.name)) break;
        RunHandler(screen_->Find(e.name)->OnClick());
        break;
      }
      case InputEvent::Kind::Edit: {
        Object* o = screen_->Find(e.name);
        // Unlike a click, an edit needs no handler: the text is set on a shown, interactable field
        // either way.
        if (!o || !o->ActiveInHierarchy() || !o->Interactable()) break;
        o->SetText(e.text);
        if (!o->OnEdit().empty()) RunHandler(o->OnEdit());
        break;
      }
      default:
        break;
    }
    if (!pendingScreen_.empty()) {
      events_.clear();  // the screen is going: later presses were aimed at it
      break;
    }
  }
}

void Runtime::Frame(double realSeconds) {
  if (paused_ || quit_) return;  // in the background no frame runs
  if (!screen_ && pendingScreen_.empty()) return;
  inFrame_ = true;
  ++frame_;
  // Game time is kept in whole microseconds, so sums do not drift: 0.016 s at time scale 0.5 adds
  // exactly 8000.
  deltaMicros_ = std::llround(realSeconds * timeScale_ * 1e6);
  gameMicros_ += deltaMicros_;
  // Both clocks are set before events are applied, so a routine started by a handler sees this
  // frame's time.
  if (screen_) screen_->Routines().SetClock(gameMicros_, frame_);
  persistentRoutines_.SetClock(gameMicros_, frame_);

  // Whatever still escapes must reset inFrame_, or later OpenScreen calls would go on being
  // deferred as if a frame were running. A pending screen stays pending for the next frame.
  try {
    // 1. platform events
    ApplyEvents();
    // 2. async results
    if (services_.queue)
      services_.queue->Drain([this](const std::string& what) { ReportError("async result", what); });
    if (screen_) {
      // 3. first-frame hooks
      screen_->StartPending();
      // 4. fixed steps
      const int64_t step = std::llround(config_.fixedStep * 1e6);
      int steps = 0;
      // Steps catch up with game time and the remainder carries over: with 20000-microsecond
      // steps, a first frame of 50000 runs two and leaves 10000. The step must be at least one
      // microsecond, as it is a divisor below.
      while (fixedMicros_ + step <= gameMicros_) {
        // With a limit of 10, a first frame of 1010000 microseconds runs ten steps to 200000. The
        // 810000 left over is then cut to 10000 by moving fixedMicros_ to 1000000, which skips
        // forty steps but keeps the phase.
        if (steps++ == config_.maxFixedStepsPerFrame) {
          fixedMicros_ = gameMicros_ - (gameMicros_ - fixedMicros_) % step;  // drop the backlog
          break;
        }
        for (auto& c : persistent_) Contain(c->TypeName(), "OnFixedStep", [&] { c->OnFixedStep(); });
        screen_->FixedStep(config_.fixedStep);
        fixedMicros_ += step;
      }
      // 5. every-frame hooks
      for (auto& c : persistent_) Contain(c->TypeName(), "OnUpdate", [&] { c->OnUpdate(); });
      screen_->Update();
      // 6. routines
      screen_->Routines().Tick(gameMicros_, frame_);
    }
    // Outside the screen block, so persistent routines run even when no screen is open, and after
    // the screen's own.
    persistentRoutines_.Tick(gameMicros_, frame_);
    CheckLayers();
    // 7. store and render
    sinceFlush_ += realSeconds;
    // The interval counts wall time, so a slowed or stopped game clock does not delay saving. A
    // pending switch flushes early.
    if (services_.store && (sinceFlush_ >= config_.storeFlushSeconds || !pendingScreen_.empty())) {
      services_.store->Flush();
      sinceFlush_ = 0;
    }
    if (onRender) onRender();
  } catch (...) {
    inFrame_ = false;
    throw;
  }
  inFrame_ = false;
  // 8. screen switch and removed objects
  if (screen_) screen_->FreeRemoved();
  // Does nothing when no screen is pending. A LayoutError thrown here reaches the caller of Frame,
  // with inFrame_ already false.
  SwitchScreen();
}

void Runtime::CheckLayers() {
  // What the frame left shown: a pair that breaks the layering rule is told once, as it starts.
  std::vector<LayerConflict> now = screen_ ? FindLayerConflicts(*screen_) : std::vector<LayerConflict>{};
  // Compared with the previous frame's list only, so a conflict that ends and later returns is
  // logged again. With no screen the list is empty, so screen_ is not touched in the loop.
  for (const LayerConflict& c : now)
    if (std::find(layerConflicts_.begin(), layerConflicts_.end(), c) == layerConflicts_.end() && services_.log)
      services_.log->Warning("Layers: " + c.Describe() + " on " + screen_->Name());
  layerConflicts_ = std::move(now);
}

}  // namespace hilo

// The runtime semantics the game's features stand on: frame order, waits in scaled game time,
// the background, screen switches, find-by-type, persistent components, the error policy and
// layout errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/log.h"
#include "runtime/main_loop_queue.h"
#include "runtime/runtime.h"

namespace hilo {
namespace {

// Drives a Runtime frame by frame with small test components and a scripted physics world, then
// compares what they recorded with what each test expects. Components write to the fixture's trace
// through this shared pointer, while errors are read back from the fixture's log. Layouts are JSON
// files written to a folder per test before OpenScreen or CheckLayout reads them by name. Clicks,
// edits and queue posts made between frames take effect when Frames runs, so a test sets them up
// first, often clears the trace, and then steps the runtime.
std::vector<std::string>* gTrace = nullptr;
void Trace(const std::string& s) {
  if (gTrace) gTrace->push_back(s);
}

// Records each hook as a string. Only created, start and destroyed carry the "id" setting, so
// tests can tell which screen's instance ran, as in "a.destroyed"; the other entries are the same
// for every instance.
class Recorder : public Component {
 public:
  void OnCreated() override { Trace(Setting<std::string>("id", "r") + ".created"); }
  void OnStart() override { Trace(Setting<std::string>("id", "r") + ".start"); }
  void OnFixedStep() override { Trace("fixed"); }
  void OnUpdate() override { Trace("update"); }
  void OnAppPause(bool p) override { Trace(p ? "pause" : "resume"); }
  void OnAppFocus(bool f) override { Trace(f ? "focus" : "blur"); }
  void OnDestroyed() override { Trace(Setting<std::string>("id", "r") + ".destroyed"); }
  void PublishHandlers(Handlers& h) override {
    h.Add("Press", [this] { Trace("press"); });
    h.Add("StartBlink", [this] { StartRoutine("Blink", Blink()); });
    // Screen A gives no "next" setting, so the fallback sends its GoB button to screen B.
    h.Add("Go", [this] { GetRuntime().OpenScreen(Setting<std::string>("next", "B")); });
  }
  // Has one timed wait and one frame wait, with a mark on each side, so a test can see exactly how
  // far the routine got.
  Task Blink() {
    Trace("blink.begin");
    co_await Wait(0.3);
    Trace("blink.after-wait");
    co_await NextFrame();
    Trace("blink.next-frame");
  }
};

class Persistent : public Component {
 public:
  // Called on creation, before a screen switch could take the component's object away.
  void OnCreated() override { MakePersistent(); }
  int updates = 0;
  void OnUpdate() override { ++updates; }
};

// Throws from the one hook named by its "hook" setting.
class Thrower : public Component {
 public:
  // The sub-step hook is registered before OnStart may throw. Start comes before the fixed step
  // within a frame, so the hook already runs in the component's first frame.
  void OnStart() override {
    AddSubstepHook([this] { Maybe("OnSubstep"); });
    Maybe("OnStart");
  }
  void OnFixedStep() override { Maybe("OnFixedStep"); }
  void OnUpdate() override { Maybe("OnUpdate"); }
  void OnContact(Object&) override { Maybe("OnContact"); }
  void OnTriggerEnter(Object&) override { Maybe("OnTriggerEnter"); }
  void OnAppPause(bool) override { Maybe("OnAppPause"); }
  void OnAppFocus(bool) override { Maybe("OnAppFocus"); }
  void OnDestroyed() override { Maybe("OnDestroyed"); }
  void PublishHandlers(Handlers& h) override {
    h.Add("Throw", [this] { Maybe("handler"); });
    h.Add("ThrowLater", [this] { StartRoutine("Later", Later()); });
  }
  // Waits a frame first, so the error is raised when the scheduler resumes the routine and not
  // inside the press that started it.
  Task Later() {
    co_await NextFrame();
    Maybe("later");
  }
  // Each hook passes its own name, so with "hook" set to "OnUpdate" the component throws in
  // OnUpdate and passes quietly through the rest. The word "boom" is the message the tests look
  // for after the reported place.
  void Maybe(const std::string& hook) {
    if (Setting<std::string>("hook", "") == hook) throw std::runtime_error("boom");
  }
};

// A physics world of one sub-step that runs its sub-step hooks, then reports a contact and a
// trigger enter on every object tagged "Hit", each step.
class EventWorld : public PhysicsWorld {
 public:
  // Keeps raw pointers to the tagged objects, so they must be forgotten before those objects are
  // destroyed; RemoveObject does that.
  void AddObject(Object& root) override {
    root.ForEach([&](Object& o) {
      if (o.Tag() == "Hit") hit_.push_back(&o);
    });
  }
  // Ignores which object is leaving and forgets all hit objects and hooks at once. A test that
  // removes a single object from a screen using this world would also lose the events of the
  // objects that stay.
  void RemoveObject(Object&) override {
    hit_.clear();
    hooks_.clear();
  }
  RigidBody* BodyOf(Object&) override { return nullptr; }
  void SetGravity(Vec3) override {}
  Vec3 Gravity() const override { return {}; }
  void AddSubstepHook(Object&, SubstepHook hook) override { hooks_.push_back(std::move(hook)); }
  // The hit object is passed as both sides of each event, so one tagged object is enough to
  // trigger both callbacks. At one step per frame, two frames give two contacts and two trigger
  // enters.
  void Step(double, std::vector<PhysicsEvent>& events) override {
    for (auto& hook : hooks_) hook();
    for (Object* o : hit_) {
      events.push_back({PhysicsEvent::Kind::Contact, o, o});
      events.push_back({PhysicsEvent::Kind::TriggerEnter, o, o});
    }
  }

 private:
  std::vector<Object*> hit_;
  std::vector<SubstepHook> hooks_;
};

class Needy : public Component {
 public:
  // No layout here has an object of this name, so creating the component makes the load fail.
  void OnCreated() override { Ref("Missing_Object"); }
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTrace = &trace;
    // A parameterised test's name holds a '/': one folder, not one inside another left behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id and the test name keep tests running in parallel processes out of each
    // other's folders.
    dir = std::filesystem::temp_directory_path() / ("hilo-rt-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(dir);
    // These names are what a layout's "type" refers to, and they also appear in error reports such
    // as "Thrower.OnUpdate", so the expected texts depend on them.
    registry.Add<Recorder>("Recorder");
    registry.Add<Persistent>("Persistent");
    registry.Add<Needy>("Needy");
    registry.Add<Thrower>("Thrower");
    log.SetSink(nullptr);
    services.log = &log;
    services.queue = &queue;
    // Btn sits inside Page so that a test can hide it through its parent. The handlers named by
    // onClick are the ones the Recorder on Ctl publishes.
    Write("A", R"({"screen":"A","objects":[
      {"name":"Ctl","components":[{"type":"Recorder","settings":{"id":"a"}}]},
      {"name":"Page","kind":"page","children":[
        {"name":"Btn","kind":"button","onClick":"Press"}]},
      {"name":"Blink","kind":"button","onClick":"StartBlink"},
      {"name":"GoB","kind":"button","onClick":"Go"}]})");
    Write("B", R"({"screen":"B","objects":[
      {"name":"Ctl","components":[{"type":"Recorder","settings":{"id":"b","next":"A"}}]}]})");
    // The fixed step of 0.02 s is what the tests' arithmetic rests on: a 1/60 s frame at time
    // scale 1.2 is 0.02 s of game time, exactly one step.
    RuntimeConfig config{dir, 0.02, 10, nullptr};
    config.physics = [](const nlohmann::json&) { return std::make_unique<EventWorld>(); };
    runtime = std::make_unique<Runtime>(services, registry, config);
  }
  // The runtime goes first, while the trace, log and queue it uses still exist, because destroying
  // it can still call OnDestroyed and so Trace. Only then is the shared pointer cleared, so it
  // does not dangle into the next test.
  void TearDown() override {
    runtime.reset();
    gTrace = nullptr;
    std::filesystem::remove_all(dir);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call reads it. Writing the same name again replaces the old layout.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / (name + ".json")) << text; }
  // Passes unscaled time; the time scale is applied by the runtime.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) runtime->Frame(1.0 / 60);
  }
  // Counts whole-string matches since the trace was last cleared, or since SetUp if it never was.
  int Count(const std::string& what) const { return static_cast<int>(std::count(trace.begin(), trace.end(), what)); }

  std::vector<std::string> trace;
  std::filesystem::path dir;
  ComponentRegistry registry;
  Log log;
  MainLoopQueue queue;
  Services services;
  std::unique_ptr<Runtime> runtime;
};

TEST_F(RuntimeTest, FrameOrderIsEventsAsyncStartFixedUpdateRoutines) {
  runtime->SetTimeScale(1.2);  // one fixed step of 0.02 per 1/60 s frame
  runtime->OpenScreen("A");
  runtime->Click("Btn");
  queue.Post([] { Trace("async"); });
  // Drops "a.created", which OpenScreen has already recorded. The press still shows up below,
  // which proves that Click only queues it for the next frame.
  trace.clear();
  Frames(1);
  EXPECT_EQ(trace, (std::vector<std::string>{"press", "async", "a.start", "fixed", "update"}));
  trace.clear();
  runtime->Click("Blink");
  Frames(1);
  // A routine runs at once up to its first wait, inside the press.
  EXPECT_EQ(trace, (std::vector<std::string>{"blink.begin", "fixed", "update"}));
}

TEST_F(RuntimeTest, WaitsRunOnScaledGameTimeAndStandStillInTheBackground) {
  runtime->SetTimeScale(1.2);
  runtime->OpenScreen("A");
  Frames(1);
  runtime->Click("Blink");
  Frames(1);  // the press: wait of 0.3 s starts now
  Frames(14);  // 14 * 0.02 = 0.28 s
  EXPECT_EQ(Count("blink.after-wait"), 0);
  runtime->SetPaused(true);
  // At 0.02 s each these frames would add 2 s of game time, far more than the 0.02 s the wait
  // still needs, so any leak of time would show.
  Frames(100);  // nothing runs in the background
  EXPECT_EQ(Count("blink.after-wait"), 0);
  runtime->SetPaused(false);
  Frames(1);  // 0.30 s: due
  EXPECT_EQ(Count("blink.after-wait"), 1);
  // NextFrame after a finished wait must not resume within the same frame; it takes the one that
  // follows.
  EXPECT_EQ(Count("blink.next-frame"), 0);
  Frames(1);
  EXPECT_EQ(Count("blink.next-frame"), 1);
  EXPECT_EQ(Count("pause"), 1);
  EXPECT_EQ(Count("resume"), 1);
}

// The back key pressed while an ad or the store page is in front is not the game's.
TEST_F(RuntimeTest, BackKeyReachesOnlyTheAppInFront) {
  runtime->OpenScreen("A");
  Frames(1);
  runtime->SetPaused(true);
  runtime->PressBack();
  runtime->SetPaused(false);
  // The first frame after the return shows that the press was discarded, not held back until the
  // app came to the front.
  Frames(1);
  EXPECT_FALSE(runtime->BackKeyDown());
  runtime->PressBack();
  Frames(1);
  EXPECT_TRUE(runtime->BackKeyDown());
}

TEST_F(RuntimeTest, ScreenSwitchEndsRoutinesAndDropsPendingCallbacks) {
  runtime->SetTimeScale(1.2);
  runtime->OpenScreen("A");
  Frames(1);
  Recorder* a = runtime->Find<Recorder>();
  ASSERT_NE(a, nullptr);
  bool delivered = false;
  // Guard ties the callback to the component's life. It is made while screen A is open and posted
  // only after A is gone, so it must do nothing.
  auto late = a->Guard([&delivered] { delivered = true; });
  runtime->Click("Blink");
  // The handler asks for screen B in the middle of the frame. From then on the remaining presses
  // of that frame are dropped, which is why Btn, clicked after it, records nothing.
  runtime->Click("GoB");
  runtime->Click("Btn");  // aimed at the screen that is going
  Frames(1);
  EXPECT_EQ(runtime->CurrentScreenName(), "B");
  EXPECT_EQ(Count("a.destroyed"), 1);
  EXPECT_EQ(Count("press"), 0);
  queue.Post(late);
  // This is 40 * 0.02 = 0.8 s of game time, well past the 0.3 s wait, so a surviving Blink routine
  // would have left its mark.
  Frames(40);
  EXPECT_FALSE(delivered);
  EXPECT_EQ(Count("blink.after-wait"), 0);
  ASSERT_NE(runtime->Find<Recorder>(), nullptr);
  EXPECT_EQ(runtime->Find<Recorder>()->Setting<std::string>("id", ""), "b");
}

TEST_F(RuntimeTest, HiddenOrDisabledControlsTakeNoPress) {
  runtime->OpenScreen("A");
  Frames(1);
  Object* page = runtime->CurrentScreen()->Find("Page");
  // Only the parent is hidden; the button inside it must refuse the press all the same.
  page->SetActive(false);
  std::string why;
  EXPECT_FALSE(runtime->CanClick("Btn", &why));
  EXPECT_NE(why.find("not shown"), std::string::npos);
  runtime->Click("Btn");
  Frames(1);
  EXPECT_EQ(Count("press"), 0);
  // Page is shown again first, so that the disabled state is the only reason left to refuse the
  // press.
  page->SetActive(true);
  runtime->CurrentScreen()->Find("Btn")->SetInteractable(false);
  runtime->Click("Btn");
  Frames(1);
  EXPECT_EQ(Count("press"), 0);
}

TEST_F(RuntimeTest, PersistentComponentSurvivesSwitches) {
  Write("P", R"({"screen":"P","objects":[{"name":"Ads","components":[{"type":"Persistent"}]},
     {"name":"Ctl","components":[{"type":"Recorder","settings":{"id":"p","next":"B"}}]},
     {"name":"GoB","kind":"button","onClick":"Go"}]})");
  runtime->OpenScreen("P");
  Frames(1);
  Persistent* p = runtime->Find<Persistent>();
  ASSERT_NE(p, nullptr);
  runtime->Click("GoB");
  Frames(3);
  EXPECT_EQ(runtime->CurrentScreenName(), "B");
  // The same pointer means that the instance itself was carried over, not built anew.
  EXPECT_EQ(runtime->Find<Persistent>(), p);
  // One frame before the click and three after it make four: the frame that switches screens
  // updates the component once, neither skipping nor repeating it.
  EXPECT_EQ(p->updates, 4);
}

// One row of the error table. The report is expected to read as where, then ": boom", repeated the
// given number of times.
struct HookError {
  const char* hook;   // where the Thrower throws
  const char* where;  // how the report names it
  int times;          // how often it ran (and threw) in the test's four frames
};

// GoogleTest finds this by argument lookup and prints the hook's name in failures instead of the
// struct's raw bytes.
void PrintTo(const HookError& c, std::ostream* os) { *os << c.hook; }

class ErrorPolicy : public RuntimeTest, public ::testing::WithParamInterface<HookError> {};

// Every hook, async result and routine: each error is reported once, naming where, and the frame
// and the frames after it go on.
TEST_P(ErrorPolicy, ReportedOnceAndTheFrameGoesOn) {
  const HookError& c = GetParam();
  // The hook's name is spliced into the JSON between two raw strings. T comes before Ctl, so the
  // Recorder's counts would fall short if an error in the Thrower cut the frame off.
  Write("E", std::string(R"({"screen":"E","physics":{},"objects":[
      {"name":"T","tag":"Hit","components":[{"type":"Thrower","settings":{"hook":")") + c.hook + R"("}}]},
      {"name":"Ctl","components":[{"type":"Recorder","settings":{"id":"e","next":"B"}}]},
      {"name":"Btn","kind":"button","onClick":"Throw"},
      {"name":"Later","kind":"button","onClick":"ThrowLater"},
      {"name":"Field","kind":"input","onEdit":"Throw"},
      {"name":"GoB","kind":"button","onClick":"Go"}]})");
  runtime->SetTimeScale(1.2);  // one fixed step per frame
  runtime->OpenScreen("E");
  runtime->Click("Btn");
  runtime->Click("Later");
  runtime->Edit("Field", "typed");
  if (std::string(c.hook) == "async") queue.Post([] { throw std::runtime_error("boom"); });
  queue.Post([] { Trace("async"); });  // queued after a failing result: still delivered
  // Pause and focus each change twice, so a component that throws in one of them is reported
  // twice.
  runtime->SetPaused(true);
  runtime->SetPaused(false);
  runtime->SetFocused(false);
  runtime->SetFocused(true);
  trace.clear();
  ASSERT_NO_THROW(Frames(3));
  EXPECT_EQ(Count("async"), 1);
  EXPECT_EQ(Count("fixed"), 3);
  EXPECT_EQ(Count("update"), 3);
  // The switch happens after the fixed step and update of this fourth frame, so screen E's hooks
  // run once more before OnDestroyed.
  runtime->Click("GoB");
  ASSERT_NO_THROW(Frames(1));
  EXPECT_EQ(runtime->CurrentScreenName(), "B");
  std::vector<std::string> errors;
  for (const LogLine& l : log.Lines())
    if (l.level == LogLevel::Error) errors.push_back(l.text);
  // Compares the whole list, so an extra or missing error fails too. For OnUpdate it must hold
  // exactly four lines of "Thrower.OnUpdate: boom".
  EXPECT_EQ(errors, std::vector<std::string>(c.times, std::string(c.where) + ": boom"));
}

// Per-frame hooks count 4, for three frames plus the one that switches away. The last argument
// names each case after its hook, so a hook name here must be valid in a GoogleTest name: letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Hooks, ErrorPolicy,
    ::testing::Values(HookError{"OnStart", "Thrower.OnStart", 1}, HookError{"OnFixedStep", "Thrower.OnFixedStep", 4},
                      HookError{"OnSubstep", "Thrower.OnSubstep", 4},
                      HookError{"OnUpdate", "Thrower.OnUpdate", 4}, HookError{"OnAppPause", "Thrower.OnAppPause", 2},
                      HookError{"OnAppFocus", "Thrower.OnAppFocus", 2}, HookError{"OnDestroyed", "Thrower.OnDestroyed", 1},
                      HookError{"async", "async result", 1}, HookError{"later", "E routine Later", 1}),
    [](const auto& info) { return std::string(info.param.hook); });

// Contacts, triggers and handlers run many times in the frames above: reported each time.
TEST_F(RuntimeTest, ContactTriggerAndHandlerErrorsAreReportedAndTheFrameGoesOn) {
  for (const char* hook : {"OnContact", "OnTriggerEnter", "handler"}) {
    SCOPED_TRACE(hook);
    // Each pass rewrites the same file and opens it again, so the new Thrower gets this pass's
    // hook.
    Write("H", std::string(R"({"screen":"H","physics":{},"objects":[
        {"name":"T","tag":"Hit","components":[{"type":"Thrower","settings":{"hook":")") + hook + R"("}}]},
        {"name":"Ctl","components":[{"type":"Recorder","settings":{"id":"h"}}]},
        {"name":"Btn","kind":"button","onClick":"Throw"},
        {"name":"Field","kind":"input","onEdit":"Throw"}]})");
    runtime->SetTimeScale(1.2);
    runtime->OpenScreen("H");
    // Cleared after the screen is open, so that errors from the previous pass are not counted in
    // this one.
    log.Clear();
    trace.clear();
    runtime->Click("Btn");
    runtime->Edit("Field", "typed");
    ASSERT_NO_THROW(Frames(2));
    EXPECT_EQ(Count("update"), 2);
    // A failing handler is reported under the handler's published name, not the component's type,
    // unlike the other hooks.
    const std::string expected = std::string(hook) == "handler" ? "handler.Throw: boom" : std::string("Thrower.") + hook + ": boom";
    int errors = 0;
    for (const LogLine& l : log.Lines())
      if (l.level == LogLevel::Error) {
        EXPECT_EQ(l.text, expected);
        ++errors;
      }
    EXPECT_EQ(errors, 2);  // two steps, or a press and an edit
  }
}

// One broken layout and the fragment its error must contain. The name becomes part of the test's
// name.
struct BadLayout {
  const char* name;
  const char* text;
  const char* expected;  // part of the message
};

class LayoutErrors : public RuntimeTest, public ::testing::WithParamInterface<BadLayout> {};

TEST_P(LayoutErrors, FailAtLoadNamingFileObjectAndProblem) {
  // Only the missing_parent row includes this file; the other rows leave it unread.
  Write("BadPart", R"({"objects":[{"name":"Over","parent":"Nowhere"}]})");
  Write("Bad", GetParam().text);
  try {
    // The missing_reference row relies on this call creating the components, since Needy asks for
    // its object in OnCreated.
    runtime->CheckLayout("Bad");
    FAIL() << "loaded";
  } catch (const LayoutError& e) {
    std::string msg = e.what();
    // Holds even when the faulty object comes from an included file: "BadPart.json" does not
    // contain "Bad.json", so the message must name the layout that was asked for.
    EXPECT_NE(msg.find("Bad.json"), std::string::npos) << msg;
    EXPECT_NE(msg.find(GetParam().expected), std::string::npos) << msg;
  }
}

// Each text breaks one rule. The duplicate row puts one D at the top and another inside G, so
// names must be unique across the whole layout and not just among siblings.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutErrors,
    ::testing::Values(
        BadLayout{"syntax", R"({"objects": [ {"name": "X",]})", "bad JSON"},
        BadLayout{"unknown_component", R"({"objects":[{"name":"X","components":[{"type":"Nope"}]}]})",
                  "object 'X': unknown component type 'Nope'"},
        BadLayout{"unknown_handler", R"({"objects":[{"name":"B","kind":"button","onClick":"Nowhere"}]})",
                  "object 'B': unknown handler 'Nowhere'"},
        BadLayout{"duplicate", R"({"objects":[{"name":"D"},{"name":"G","children":[{"name":"D"}]}]})",
                  "object 'D': duplicate object name"},
        BadLayout{"missing_reference", R"({"objects":[{"name":"N","components":[{"type":"Needy"}]}]})",
                  "object 'N': component Needy needs an object named 'Missing_Object'"},
        BadLayout{"unknown_key", R"({"objects":[{"name":"K","colour":"red"}]})", "object 'K': unknown key 'colour'"},
        BadLayout{"unknown_kind", R"({"objects":[{"name":"K","kind":"slider"}]})", "object 'K': unknown kind 'slider'"},
        BadLayout{"missing_parent", R"({"include":["BadPart.json"],"objects":[{"name":"Root"}]})",
                  "object 'Over': no parent object named 'Nowhere'"}),
    [](const auto& info) { return std::string(info.param.name); });

// A screen whose file cannot be read is not opened, and the player stays on the screen they were on.
TEST_F(RuntimeTest, AnUnreadableLayoutLeavesThePlayerOnTheOpenScreen) {
  Write("Broken", R"({"screen":"Broken","objects":[{"name":"K","colour":"red"}]})");
  runtime->OpenScreen("A");
  Frames(1);
  // Called outside a frame, OpenScreen throws straight to its caller. This case has a file with a
  // bad key; the one below has no file at all.
  EXPECT_THROW(runtime->OpenScreen("Broken"), LayoutError);
  EXPECT_EQ(runtime->CurrentScreenName(), "A");
  EXPECT_THROW(runtime->OpenScreen("Missing"), LayoutError);
  EXPECT_EQ(runtime->CurrentScreenName(), "A");
  runtime->Click("Btn");
  Frames(1);
  EXPECT_EQ(Count("press"), 1) << "the old screen still takes presses";
}

// An included overlay naming a parent goes last into it, above the parent's own children.
TEST_F(RuntimeTest, IncludedObjectWithAParentGoesLastIntoIt) {
  // Overlay names a parent that exists only in the including layout, while Loose names none. Write
  // adds the extension, so the file becomes P.part.json, as the include spells it.
  Write("P.part", R"({"objects":[{"name":"Overlay","kind":"page","parent":"Canvas",
     "children":[{"name":"Ok","kind":"button","onClick":"Press"}]},{"name":"Loose"}]})");
  Write("P", R"({"screen":"P","include":["P.part.json"],"objects":[
     {"name":"Ctl","components":[{"type":"Recorder"}]},
     {"name":"Canvas","children":[{"name":"Board"},{"name":"Card"}]}]})");
  runtime->OpenScreen("P");
  Frames(1);
  Object* canvas = runtime->CurrentScreen()->Find("Canvas");
  ASSERT_NE(canvas, nullptr);
  // Board and Card from the layout itself, plus the included Overlay.
  ASSERT_EQ(canvas->Children().size(), 3u);
  EXPECT_EQ(canvas->Children().back()->Name(), "Overlay");
  // Without a named parent, an included object lands beside the layout's own top-level objects.
  EXPECT_EQ(runtime->CurrentScreen()->Find("Loose")->Parent(), runtime->CurrentScreen()->Find("Ctl")->Parent());
  // The included button reaches a handler published by a component of the including layout.
  runtime->Click("Ok");
  Frames(1);
  EXPECT_EQ(Count("press"), 1);
}

TEST_F(RuntimeTest, OneInstancePerTypeAndTemplatesInstantiate) {
  Write("T", R"({"screen":"T","objects":[{"name":"Ctl","components":[{"type":"Recorder","settings":{"id":"t"}}]}],
     "templates":{"Thing":{"name":"Thing","tag":"Cube","components":[{"type":"Recorder","settings":{"id":"copy"}}]}}})");
  runtime->OpenScreen("T");
  Frames(1);
  Screen* s = runtime->CurrentScreen();
  // The template alone creates nothing: just the Recorder on Ctl is found until Instantiate is
  // called.
  EXPECT_EQ(s->FindComponents<Recorder>().size(), 1u);
  Object& copy = s->Instantiate("Thing", {0, 0, 25}, {});
  // Creation happens inside Instantiate, while start waits for a frame.
  EXPECT_EQ(Count("copy.created"), 1);
  EXPECT_EQ(s->FindWithTag("Cube"), &copy);
  s->Remove(copy);
  EXPECT_EQ(s->FindWithTag("Cube"), nullptr);  // gone from searches at once
  EXPECT_EQ(Count("copy.start"), 0);
  // The removed copy is destroyed in this frame, so the reference to it must not be used from here
  // on.
  Frames(1);
  EXPECT_EQ(Count("copy.destroyed"), 1);
  EXPECT_EQ(s->FindComponents<Recorder>().size(), 1u);
}

}  // namespace
}  // namespace hilo

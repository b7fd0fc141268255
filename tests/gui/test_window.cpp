// The window front-end under a virtual display: a walk through the screens with mouse and
// keyboard input the window receives, screenshots checked against the layout, the die's pips
// against the face table, and window focus as the app's background and return.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include <SDL.h>
#include <stb_image.h>

#include "app/core/game_host.h"
#include "simulated/simulated_survey_provider.h"
#include "app/gui/scene_model.h"
#include "app/gui/window.h"
#include "platform/audio.h"
#include "simulated/recording_audio_out.h"
#include "platform/device.h"
#include "simulated/simulated_device.h"
#include "platform/log.h"
#include "runtime/main_loop_queue.h"
#include "platform/physics.h"
#include "adapters/physics_bullet.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "support/harness.h"
#include "gui/window_fixture.h"

namespace hilo {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const fs::path kLayouts = fs::path(HILO_TEST_SOURCE_DIR) / "layouts";

std::vector<std::string> gTrace;
std::string gTypedName;
int gRolled = 0;

// Screen changes, the name field, and what the app hears of the background.
class Nav : public Component {
 public:
  void PublishHandlers(Handlers& h) override {
    h.Add("GoHome", [this] { GetRuntime().OpenScreen("HomeScene"); });
    h.Add("GoGame", [this] { GetRuntime().OpenScreen("GameScene"); });
    h.Add("NameEdited", [this] { gTypedName = GetScreen().Find("NameInput")->Text(); });
  }
  void OnAppPause(bool p) override { gTrace.push_back(std::string(p ? "pause" : "resume") + "@" + std::to_string(GetRuntime().FrameCount())); }
  void OnAppFocus(bool f) override { gTrace.push_back(std::string(f ? "focus" : "blur") + "@" + std::to_string(GetRuntime().FrameCount())); }
  void OnUpdate() override {
    if (GetRuntime().BackKeyDown()) gTrace.push_back("back");
  }
};

// A throw: a die from the template, spun; when it rests, the marker on the table names the top.
class Thrower : public Component {
 public:
  void OnStart() override { GetRuntime().SetGravity({0, -270, 0}); }
  void PublishHandlers(Handlers& h) override {
    h.Add("Throw", [this] {
      if (Object* old = GetScreen().FindWithTag("Cube")) GetScreen().Remove(*old);
      die_ = &GetScreen().Instantiate("Dice", {0, 0, 25}, QuatFromEulerDegrees({37, 112, 71}));
      RigidBody* body = GetScreen().Physics()->BodyOf(*die_);
      body->SetMaxAngularVelocity(40);
      body->SetLinearVelocity({4, -20, 6});
      body->SetAngularVelocity({25, 14, -30});
      steps_ = 0;
      Svc().audio->PlayOneShot("dice", "roll");
    });
  }
  void OnUpdate() override {
    if (!die_ || ++steps_ < 10) return;
    RigidBody* body = GetScreen().Physics()->BodyOf(*die_);
    if (!body->Resting()) return;
    static const int kTop[7] = {0, 2, 1, 5, 6, 3, 4};
    Object* lowest = nullptr;
    for (auto& c : die_->Children())
      if (!lowest || c->WorldPosition().y < lowest->WorldPosition().y) lowest = c.get();
    gRolled = kTop[lowest->Tag()[8] - '0'];
    GetScreen().Find("ResultText")->SetText("You rolled " + std::to_string(gRolled));
    GetScreen().Find("ResultBadge")->SetActive(true);
    GetScreen().Find("Confetti")->Play();
    Svc().device->ShowToast("Rolled " + std::to_string(gRolled));
    die_ = nullptr;
  }

 private:
  Object* die_ = nullptr;
  int steps_ = 0;
};

bool PrepareDisplay() {
  test::HeadlessDrivers{};
  return true;
}

using test::ShotDir;

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  const unsigned char* At(int x, int y) const { return &px[(size_t(y) * w + x) * 3]; }
};

Image Load(const fs::path& png) {
  Image img;
  int n = 0;
  unsigned char* data = stbi_load(png.c_str(), &img.w, &img.h, &n, 3);
  if (!data) return img;
  img.px.assign(data, data + size_t(img.w) * img.h * 3);
  stbi_image_free(data);
  return img;
}

Rect AbsoluteRect(const Object& o) {
  Rect r = o.GetRect();
  for (const Object* p = o.Parent(); p; p = p->Parent()) {
    r.x += p->GetRect().x;
    r.y += p->GetRect().y;
  }
  return r;
}

// Not blank: many colours and real contrast.
void ExpectNotBlank(const Image& img, const std::string& what) {
  ASSERT_GT(img.w, 0) << what << " was not written";
  std::set<int> colours;
  double sum = 0, sum2 = 0;
  size_t n = 0;
  for (int y = 0; y < img.h; y += 3)
    for (int x = 0; x < img.w; x += 3) {
      const unsigned char* p = img.At(x, y);
      colours.insert((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
      double l = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
      sum += l;
      sum2 += l * l;
      ++n;
    }
  const double sd = std::sqrt(sum2 / n - (sum / n) * (sum / n));
  EXPECT_GT(colours.size(), 40u) << what;
  EXPECT_GT(sd, 15.0) << what;
}

// Share of a rectangle's sample points that show `c` (within a tolerance).
double ColourShare(const Image& img, float x, float y, float w, float h, Color c) {
  int hit = 0, total = 0;
  for (int i = 1; i < 10; ++i)
    for (int j = 1; j < 6; ++j) {
      int px = int(x + w * (0.08f + 0.84f * i / 10.0f)), py = int(y + h * (0.1f + 0.8f * j / 6.0f));
      if (px < 0 || py < 0 || px >= img.w || py >= img.h) continue;
      const unsigned char* p = img.At(px, py);
      ++total;
      if (std::abs(p[0] - c.r * 255) < 48 && std::abs(p[1] - c.g * 255) < 48 && std::abs(p[2] - c.b * 255) < 48) ++hit;
    }
  return total ? double(hit) / total : 0;
}

bool Descends(const Object* o, const Object* ancestor) {
  for (; o; o = o->Parent())
    if (o == ancestor) return true;
  return false;
}

// Every shown, interactable button and input field of the screen that nothing drawn later
// covers shows its colour where the layout puts it.
int ExpectControlsInPlace(const Image& img, Screen& screen, bool panel, const std::string& what) {
  CanvasPlacement place = PlaceCanvas(img.w, img.h, panel);
  struct Drawn {
    Object* o;
    Rect r;
    bool filled;
  };
  std::vector<Drawn> order;  // depth first is the drawing order
  screen.Root().ForEach([&](Object& o) {
    if (&o == &screen.Root() || o.Removed() || !o.ActiveInHierarchy()) return;
    Rect r = AbsoluteRect(o);
    if (r.w > 0 && r.h > 0) order.push_back({&o, r, o.Props().contains("background") || o.Kind() == ObjectKind::Button});
  });
  int checked = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    Object& o = *order[i].o;
    const Rect r = order[i].r;
    if (!o.Interactable() || (o.Kind() != ObjectKind::Button && o.Kind() != ObjectKind::InputField)) continue;
    bool covered = false;
    for (size_t j = i + 1; j < order.size() && !covered; ++j) {
      const Rect q = order[j].r;
      covered = order[j].filled && !Descends(order[j].o, &o) && q.x < r.x + r.w && r.x < q.x + q.w && q.y < r.y + r.h &&
                r.y < q.y + q.h;
    }
    if (covered) continue;
    const json& bg = o.Props().value("background", json());
    Color c = o.Kind() == ObjectKind::InputField ? Color{1, 1, 1, 1} : Color{1.0f, 0.56f, 0.18f, 1};
    if (bg.is_array()) c = {bg[0].get<float>(), bg[1].get<float>(), bg[2].get<float>(), bg.size() > 3 ? bg[3].get<float>() : 1};
    if (c.a < 0.99f) continue;
    double share = ColourShare(img, place.x + r.x * place.scale, place.y + r.y * place.scale, r.w * place.scale,
                               r.h * place.scale, c);
    EXPECT_GT(share, 0.45) << what << ": control '" << o.Name() << "' is not where the layout puts it";
    ++checked;
  }
  return checked;
}

// The app on its own runtime with the test layouts and components.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrepareDisplay();
    gTrace.clear();
    gTypedName.clear();
    gRolled = 0;
    shots = ShotDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    log.SetSink(nullptr);
    device = std::make_unique<SimulatedDevice>(log);
    registry.Add<Nav>("Nav");
    registry.Add<Thrower>("Thrower");
    services.log = &log;
    services.queue = &queue;
    services.device = device.get();
    services.audio = &audio;
    RuntimeConfig rc;
    rc.layoutsDir = kLayouts;
    rc.physics = MakeBulletPhysicsFactory();
    runtime = std::make_unique<Runtime>(services, registry, rc);
  }
  void TearDown() override {
    runtime.reset();
    if (!std::getenv("HILO_GUI_SHOTS")) fs::remove_all(shots);
  }

  WindowTarget Target() {
    WindowTarget t;
    t.runtime = runtime.get();
    t.device = device.get();
    t.audio = &audio;
    t.manualClock = true;
    t.frame = [this](double dt) { runtime->Frame(dt); };
    return t;
  }

  WindowOptions Options(json walk) {
    return test::HiddenWindow(std::move(walk), shots);
  }

  fs::path shots;
  Log log;
  MainLoopQueue queue;
  std::unique_ptr<SimulatedDevice> device;
  RecordingAudioOut audio;
  Services services;
  ComponentRegistry registry;
  std::unique_ptr<Runtime> runtime;
};

TEST_F(WindowTest, WalkThroughTheScreensWithTheMouseAndCheckTheScreenshots) {
  runtime->OpenScreen("StartScene");
  json walk = json::parse(R"([
    {"cmd": "advance", "frames": 3}, {"screenshot": "start.png"},
    {"cmd": "press", "object": "PlayButton"}, {"cmd": "until", "screen": "HomeScene"}, {"cmd": "advance", "frames": 2},
    {"cmd": "type", "object": "NameInput", "text": "Ada"}, {"cmd": "advance", "frames": 3}, {"screenshot": "home.png"},
    {"cmd": "press", "object": "ShopButton", "optional": true}, {"cmd": "advance", "frames": 3},
    {"cmd": "press", "object": "GameButton"}, {"cmd": "until", "screen": "GameScene"}, {"cmd": "advance", "frames": 2}, {"screenshot": "game.png"},
    {"cmd": "press", "object": "ThrowButton"}, {"cmd": "until", "shown": "ResultBadge", "seconds": 15}, {"cmd": "advance", "frames": 20}, {"screenshot": "throw.png"},
    {"cmd": "press", "object": "HomeButton"}, {"cmd": "until", "screen": "HomeScene"}, {"cmd": "advance", "frames": 2}, {"screenshot": "home_again.png"}
  ])");
  WindowOptions options = Options(walk);
  std::map<std::string, std::string> screenOf;
  int controlsChecked = 0;
  int dieTopFace = -1;
  options.onScreenshot = [&](const fs::path& png, Screen* screen) {
    ASSERT_NE(screen, nullptr);
    screenOf[png.filename().string()] = screen->Name();
    Image img = Load(png);
    ExpectNotBlank(img, png.filename().string());
    controlsChecked += ExpectControlsInPlace(img, *screen, true, png.filename().string());
    if (png.filename() == "throw.png") {
      Object* die = screen->FindWithTag("Cube");
      ASSERT_NE(die, nullptr);
      // The pips the window draws on the face pointing up.
      Quat q = die->WorldRotation();
      const Vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
      int up = 0;
      for (int i = 1; i < 6; ++i)
        if (q.Rotate(axes[i]).y > q.Rotate(axes[up]).y) up = i;
      dieTopFace = DieFaces(*die)[up];
      // The die's body colour shows in the 3D view.
      CanvasPlacement place = PlaceCanvas(img.w, img.h, true);
      int magenta = 0;
      for (int y = int(place.y); y < int(place.y + place.h); ++y)
        for (int x = int(place.x); x < int(place.x + place.w); ++x) {
          const unsigned char* p = img.At(x, y);
          if (p[0] > p[1] + 70 && p[2] > p[1] + 40) ++magenta;
        }
      EXPECT_GT(magenta, 150) << "no die in the 3D view";
    }
  };
  GameWindow window(Target(), options);
  if (!test::RunToEnd(window)) GTEST_SKIP() << "no display for a window (neither Xvfb nor SDL's offscreen driver)";
  ASSERT_FALSE(window.WalkFailed()) << window.WalkError();
  EXPECT_EQ(screenOf["start.png"], "StartScene");
  EXPECT_EQ(screenOf["home.png"], "HomeScene");
  EXPECT_EQ(screenOf["game.png"], "GameScene");
  EXPECT_EQ(screenOf["throw.png"], "GameScene");
  EXPECT_EQ(screenOf["home_again.png"], "HomeScene");
  EXPECT_GE(controlsChecked, 8);
  EXPECT_EQ(gTypedName, "Ada") << "typing into the input field";
  EXPECT_EQ(runtime->CurrentScreenName(), "HomeScene") << "the disabled Shop button must not have been pressed";
  ASSERT_GE(gRolled, 1);
  EXPECT_EQ(dieTopFace, gRolled) << "the pips on top must match the marker on the table";
  EXPECT_EQ(window.PlayedSounds(), std::vector<std::string>{"dice:roll"});
}

TEST_F(WindowTest, FocusAndMinimiseAreTheBackgroundAndEscapeIsTheBackKey) {
  runtime->OpenScreen("StartScene");
  json walk = json::parse(R"([
    {"cmd": "advance", "frames": 5}, {"cmd": "focus", "focused": false}, {"cmd": "advance", "frames": 10}, {"cmd": "focus", "focused": true}, {"cmd": "advance", "frames": 3},
    {"cmd": "pause"}, {"cmd": "advance", "frames": 10}, {"cmd": "resume"}, {"cmd": "advance", "frames": 3},
    {"cmd": "back"}, {"cmd": "advance", "frames": 3}
  ])");
  GameWindow window(Target(), Options(walk));
  if (!test::RunToEnd(window)) GTEST_SKIP() << "no display for a window (neither Xvfb nor SDL's offscreen driver)";
  ASSERT_FALSE(window.WalkFailed()) << window.WalkError();
  // Frames stand still while away: each return happens on the frame the app left on.
  ASSERT_EQ(gTrace.size(), 9u) << ::testing::PrintToString(gTrace);
  auto frameOf = [](const std::string& s) { return s.substr(s.find('@') + 1); };
  EXPECT_EQ(gTrace[0].substr(0, 4), "blur");
  EXPECT_EQ(gTrace[1].substr(0, 5), "pause");
  EXPECT_EQ(gTrace[2].substr(0, 6), "resume");
  EXPECT_EQ(gTrace[3].substr(0, 5), "focus");
  EXPECT_EQ(frameOf(gTrace[0]), frameOf(gTrace[3]));
  EXPECT_EQ(gTrace[4].substr(0, 4), "blur");
  EXPECT_EQ(gTrace[5].substr(0, 5), "pause");
  EXPECT_EQ(gTrace[6].substr(0, 6), "resume");
  EXPECT_EQ(gTrace[7].substr(0, 5), "focus");
  EXPECT_EQ(frameOf(gTrace[4]), frameOf(gTrace[7]));
  EXPECT_EQ(gTrace[8], "back");
  EXPECT_FALSE(window.Background());
}

// The back key on a page the phone shows over the app (the e-mail draft, the browser, the store)
// closes that page, as a phone's does; the app gets the next one.
TEST_F(WindowTest, EscapeClosesThePhonesPageOverTheAppFirst) {
  const struct {
    const char* page;
    std::function<void(SimulatedDevice&)> open;
  } cases[] = {
      {"e-mail draft", [](SimulatedDevice& d) { d.ComposeEmail("support@example.com", "Help", "text"); }},
      {"link", [](SimulatedDevice& d) { d.OpenUrl("https://example.com/page.html"); }},
      {"store page", [](SimulatedDevice& d) { d.OpenStorePage("com.example.app"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    gTrace.clear();
    runtime->OpenScreen("StartScene");
    GameWindow window(Target(), Options(json::parse(R"([
      {"cmd": "advance", "frames": 3}, {"cmd": "back"}, {"cmd": "advance", "frames": 3},
      {"cmd": "back"}, {"cmd": "advance", "frames": 3}
    ])")));
    std::string error;
    if (!window.Open(&error)) GTEST_SKIP() << "no display for a window (neither Xvfb nor SDL's offscreen driver)";
    c.open(*device);
    for (int i = 0; i < 200 && window.Step(); ++i) {
    }
    ASSERT_FALSE(window.WalkFailed()) << window.WalkError();
    EXPECT_FALSE(window.Background()) << "back in the app";
    EXPECT_EQ(std::count(gTrace.begin(), gTrace.end(), "back"), 1) << ::testing::PrintToString(gTrace);
  }
}

// The panel's Quit (the automation's quit) ends the app wherever it is, away from it too: no
// frames run in the background, and the window must not wait for one.
TEST_F(WindowTest, QuitEndsTheWindowWhileTheAppIsAway) {
  const struct {
    const char* away;
    json walk;
    bool openLink;
  } cases[] = {
      {"focus lost", json::parse(R"([{"cmd": "advance", "frames": 2}, {"cmd": "focus", "focused": false}])"), false},
      {"minimised", json::parse(R"([{"cmd": "advance", "frames": 2}, {"cmd": "pause"}])"), false},
      {"in the browser", json::parse(R"([{"cmd": "advance", "frames": 2}])"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.away);
    RuntimeConfig rc;
    rc.layoutsDir = kLayouts;
    rc.physics = MakeBulletPhysicsFactory();
    runtime = std::make_unique<Runtime>(services, registry, rc);
    runtime->OpenScreen("StartScene");
    WindowOptions options = Options(c.walk);
    options.quitAfterWalk = false;
    GameWindow window(Target(), options);
    std::string error;
    if (!window.Open(&error)) GTEST_SKIP() << "no display for a window (neither Xvfb nor SDL's offscreen driver)";
    if (c.openLink) device->OpenUrl("https://example.com/page.html");
    int i = 0;
    for (; i < 20 && !window.Background(); ++i) ASSERT_TRUE(window.Step());
    ASSERT_TRUE(window.Background());
    runtime->Quit();
    for (i = 0; i < 5 && window.Step(); ++i) {
    }
    EXPECT_LT(i, 5) << "the window went on after the quit";
  }
}

// Resizing the window, larger and smaller, taller and shorter, frame after frame: where the
// window shows a few rectangles at a time (Xvfb's Mesa), the first show at a new size must not
// copy from the driver's buffers of the old size (an X error ends the process).
TEST_F(WindowTest, ResizingTheWindowKeepsItDrawing) {
  runtime->OpenScreen("StartScene");
  WindowOptions options = Options(json::array());
  options.hidden = false;
  GameWindow window(Target(), options);
  std::string error;
  if (!window.Open(&error)) GTEST_SKIP() << "no display for a window (neither Xvfb nor SDL's offscreen driver)";
  SDL_Window* sdl = SDL_GL_GetCurrentWindow();
  ASSERT_NE(sdl, nullptr);
  const int sizes[][2] = {{1000, 960}, {1000, 1000}, {1200, 1010}, {640, 400}, {1280, 1024}, {300, 200}, {1001, 1011}};
  for (const auto& s : sizes) {
    SDL_SetWindowSize(sdl, s[0], s[1]);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(window.Step());
    const fs::path png = shots / ("size_" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + ".png");
    ASSERT_TRUE(window.SaveScreenshot(png));
    const Image img = Load(png);
    ExpectNotBlank(img, png.filename().string());
  }
}

// The pips of the game's own die: the face opposite each marker shows what the face table names
// for that marker, and the template's declared faces agree.
TEST(DieFacesTest, TheGameDieShowsTheFaceTableOnTop) {
  const fs::path world = fs::path(HILO_SOURCE_LAYOUTS) / "GameScene.world.json";
  if (!fs::exists(world)) GTEST_SKIP() << "no game world layout yet";
  json j = json::parse(std::ifstream(world));
  const json& dice = j["templates"]["Dice"];
  Object die(nullptr, "Dice", ObjectKind::Model);
  for (const json& c : dice["children"]) {
    auto m = std::make_unique<Object>(nullptr, c["name"].get<std::string>(), ObjectKind::Marker);
    m->SetTag(c.value("tag", ""));
    m->SetPosition({c["position"][0].get<float>(), c["position"][1].get<float>(), c["position"][2].get<float>()});
    die.AddChild(std::move(m));
  }
  auto faces = DieFaces(die);
  std::multiset<int> values(faces.begin(), faces.end());
  EXPECT_EQ(values, (std::multiset<int>{1, 2, 3, 4, 5, 6}));
  static const char* kAxes[6] = {"+x", "-x", "+y", "-y", "+z", "-z"};
  if (dice.contains("props") && dice["props"].contains("faces")) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(faces[i], dice["props"]["faces"][kAxes[i]].get<int>()) << kAxes[i];
  }
  // Opposite faces of a die add up to seven.
  EXPECT_EQ(faces[0] + faces[1], 7);
  EXPECT_EQ(faces[2] + faces[3], 7);
  EXPECT_EQ(faces[4] + faces[5], 7);
}

// A game host in the window through RunWindow: its automation commands carry the background.
TEST(GameWindowTest, TheGameHostRunsInTheWindow) {
  PrepareDisplay();
  GameOptions go = test::DoubleOptions();
  go.layoutsDir = kLayouts;
  go.startScreen = "PlainScene";
  GameHost host(go);
  host.GetLog().SetSink(nullptr);
  const fs::path shots = ShotDir("host");
  WindowOptions o = test::HiddenWindow(json::array(), shots);
  // The walk speaks the automation's language: what the window cannot do as input goes to it.
  o.walk = json::parse(R"([{"cmd": "advance", "frames": 30}, {"screenshot": "first.png"}, {"cmd": "focus", "focused": false},
                           {"cmd": "advance", "frames": 3}, {"screenshot": "away.png"}, {"cmd": "focus", "focused": true},
                           {"cmd": "advance", "frames": 3}, {"cmd": "device", "network": false},
                           {"cmd": "press", "object": "Nowhere", "optional": true}, {"cmd": "teleport", "optional": true}])");
  bool away = false, opened = false;
  o.onScreenshot = [&](const fs::path& png, Screen*) {
    opened = true;
    Image img = Load(png);
    ExpectNotBlank(img, png.filename().string());
    if (png.filename() == "away.png") away = host.GetRuntime().Paused() && !host.GetRuntime().Focused();
  };
  host.Launch();
  const int rc = RunWindow(host, o);
  if (!std::getenv("HILO_GUI_SHOTS")) fs::remove_all(shots);
  if (!opened && rc == 1) GTEST_SKIP() << "no display for a window";
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(away) << "focus lost must pause the app through its automation commands";
  EXPECT_FALSE(host.Device().IsInternetReachable()) << "a device step of the walk runs as an automation command";
  EXPECT_FALSE(host.GetRuntime().Paused());
  EXPECT_TRUE(host.GetRuntime().Focused());
}

// A step that cannot be done stops the walk with the step and the automation's reason.
TEST(GameWindowTest, AWalkStopsAtAStepThatFails) {
  PrepareDisplay();
  GameOptions go = test::DoubleOptions();
  go.layoutsDir = kLayouts;
  go.startScreen = "PlainScene";
  GameHost host(go);
  host.GetLog().SetSink(nullptr);
  GameWindow window(TargetFor(host), [] {
    return test::HiddenWindow(
        json::parse(R"([{"cmd": "advance", "frames": 2}, {"cmd": "teleport"}, {"cmd": "advance", "frames": 2}])"));
  }());
  std::string error;
  if (!window.Open(&error)) GTEST_SKIP() << "no display for a window";
  host.Launch();
  for (int i = 0; i < 100 && window.Step(); ++i) {
  }
  EXPECT_TRUE(window.WalkFailed());
  EXPECT_EQ(window.WalkError(), "walk step 2: teleport: unknown command 'teleport'");
}

// A press is the mouse's: one that cannot reach its control (under the first visit's quick help,
// while the app is away) stops the walk naming the step and what is in the way, and presses
// nothing; marked optional it is passed over.
TEST(GameWindowTest, AWalkPressThatCannotReachItsControlStopsTheWalk) {
  PrepareDisplay();
  if (!fs::exists(fs::path(HILO_SOURCE_LAYOUTS) / "GameScene.json")) GTEST_SKIP() << "the game's layouts are not there yet";
  const json toGame = json::parse(R"([
    {"cmd": "until", "screen": "HomeScene", "seconds": 20}, {"cmd": "call", "handler": "AcceptPolicyPageButton"},
    {"cmd": "call", "handler": "GoToGameSceneButton"}, {"cmd": "until", "screen": "GameScene", "seconds": 10},
    {"cmd": "until", "shown": "Close_Instant_Help_Page_Button", "seconds": 5}, {"cmd": "advance", "seconds": 3}
  ])");
  struct Case {
    const char* name;
    const char* steps;  // after the way to the game screen
    const char* error;  // "" when the walk ends well
  };
  const Case cases[] = {
      {"under the quick help", R"([{"cmd": "press", "object": "Play_Button_Lo", "seconds": 0.5}])",
       "press: 'Play_Button_Lo' is covered by 'Instant_Help_Page'"},
      {"optional, under the quick help", R"([{"cmd": "press", "object": "Play_Button_Lo", "optional": true}, {"cmd": "advance", "frames": 5}])", ""},
      {"a home button under the logout page", R"([{"cmd": "open", "screen": "HomeScene"}, {"cmd": "until", "screen": "HomeScene"},
         {"cmd": "advance", "frames": 3}, {"cmd": "call", "handler": "LogoutButton"}, {"cmd": "advance", "frames": 3},
         {"cmd": "press", "object": "GoToGameSceneButton", "seconds": 0.5}])",
       "press: 'GoToGameSceneButton' is covered by 'Logout_Card' of page 'Logout_Page'"},
      {"the app away", R"([{"cmd": "pause"}, {"cmd": "advance", "frames": 2}, {"cmd": "press", "object": "Close_Instant_Help_Page_Button", "seconds": 0.5}])",
       "press: the app is in the background"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameOptions go = test::DoubleOptions();
    GameHost host(go);
    host.GetLog().SetSink(nullptr);
    json walk = toGame;
    for (const json& step : json::parse(c.steps)) walk.push_back(step);
    GameWindow window(TargetFor(host), [&] {
      WindowOptions o = test::HiddenWindow(walk);
      o.audio = false;
      return o;
    }());
    std::string error;
    if (!window.Open(&error)) GTEST_SKIP() << "no display for a window";
    host.Launch();
    bool more = true;
    for (int i = 0; i < 5000 && more; ++i) more = window.Step();
    ASSERT_FALSE(more) << "the walk neither ended nor failed";
    if (*c.error) {
      ASSERT_TRUE(window.WalkFailed());
      EXPECT_EQ(window.WalkError(), "walk step " + std::to_string(walk.size()) + ": " + c.error);
    } else {
      EXPECT_FALSE(window.WalkFailed()) << window.WalkError();
    }
    // Nothing under the cover was pressed: no throw started and the quick help is still up.
    Runtime& rt = host.GetRuntime();
    if (rt.CurrentScreenName() == "GameScene") {
      EXPECT_TRUE(rt.CurrentScreen()->Find("PlayButton_Enable_Disable")->ActiveInHierarchy());
      EXPECT_TRUE(rt.CurrentScreen()->Find("Instant_Help_Page")->ActiveInHierarchy());
    } else {
      EXPECT_EQ(rt.CurrentScreenName(), "HomeScene");
    }
  }
}


// The walks: each runs in a hidden window over `host` and hands every screenshot, loaded and
// checked not to be blank, to `onShot` with the screen it shows and its file name. The exit code
// of the window, or nothing when no display could be opened (the test then skips).
using ShotCheck = std::function<void(const Image&, Screen&, const std::string&)>;

std::optional<int> RunWalk(GameHost& host, const std::string& name, json walk, const ShotCheck& onShot) {
  const fs::path shots = ShotDir(name);
  WindowOptions o = test::HiddenWindow(std::move(walk), shots);
  int taken = 0;
  o.onScreenshot = [&](const fs::path& png, Screen* screen) {
    ++taken;
    ASSERT_NE(screen, nullptr);
    const std::string file = png.filename().string();
    Image img = Load(png);
    ExpectNotBlank(img, file);
    onShot(img, *screen, file);
  };
  host.Launch();
  const int rc = RunWindow(host, o);
  if (!std::getenv("HILO_GUI_SHOTS")) fs::remove_all(shots);
  // Nothing the walk showed broke the layering rule (runtime/layers.h), and no text spilled out
  // of its rectangle at the smallest size the canvas shrinks it to.
  for (const LogLine& l : host.GetLog().Lines()) {
    EXPECT_NE(l.text.rfind("Layers: ", 0), 0u) << name << ": " << l.text;
    EXPECT_NE(l.text.rfind("Text cut off: ", 0), 0u) << name << ": " << l.text;
  }
  if (taken == 0 && rc == 1) return std::nullopt;
  return rc;
}

// scripts/walks/<file>, the walks a person can run too; null when it is not there.
json WalkFile(const std::string& file) {
  const fs::path path = fs::path(HILO_SOURCE_LAYOUTS).parent_path() / "scripts" / "walks" / file;
  if (!fs::exists(path)) return nullptr;
  return json::parse(std::ifstream(path));
}

// The double's backend with its log kept out of the test's output.
struct WalkHost {
  WalkHost() : host(test::DoubleOptions()) { host.GetLog().SetSink(nullptr); }
  GameHost host;
};

// The game itself: start, home (accepting the policy), the game screen, a throw, and home again,
// pressed with the mouse on its own layouts.
TEST(GameWindowTest, TheGameWalksFromStartToAThrowAndHome) {
  PrepareDisplay();
  if (!fs::exists(fs::path(HILO_SOURCE_LAYOUTS) / "GameScene.json")) GTEST_SKIP() << "the game's layouts are not there yet";
  WalkHost w;
  const json walk = json::parse(R"([
    {"cmd": "advance", "frames": 2}, {"screenshot": "1_start.png"},
    {"cmd": "until", "screen": "HomeScene", "seconds": 20}, {"cmd": "advance", "frames": 5}, {"screenshot": "2_home.png"},
    {"cmd": "until", "shown": "AcceptPolicyPageButton", "seconds": 5}, {"cmd": "press", "object": "AcceptPolicyPageButton"},
    {"cmd": "until", "hidden": "AcceptPolicyPageButton", "seconds": 5},
    {"cmd": "press", "object": "GoToGameSceneButton"}, {"cmd": "until", "screen": "GameScene", "seconds": 10},
    {"cmd": "until", "shown": "Play_Button_Lo", "seconds": 10},
    {"cmd": "until", "shown": "Close_Instant_Help_Page_Button", "seconds": 5}, {"cmd": "advance", "frames": 5}, {"screenshot": "3_quick_help.png"},
    {"cmd": "press", "object": "Close_Instant_Help_Page_Button"}, {"cmd": "advance", "frames": 5}, {"screenshot": "3_game.png"},
    {"cmd": "press", "object": "Play_Button_Lo"}, {"cmd": "advance", "frames": 40}, {"screenshot": "4_throw.png"}, {"cmd": "advance", "frames": 200},
    {"screenshot": "5_after_throw.png"}, {"cmd": "press", "object": "Close_Round_Lose_Popup_Board_Button", "optional": true},
    {"cmd": "press", "object": "Go_Back_To_Home_Scene_Button"}, {"cmd": "until", "screen": "HomeScene", "seconds": 10}, {"cmd": "advance", "frames": 5},
    {"screenshot": "6_home_again.png"}
  ])");
  std::map<std::string, std::string> screenOf;
  bool dieDrawn = false;
  const auto rc = RunWalk(w.host, "game", walk, [&](const Image& img, Screen& screen, const std::string& name) {
    screenOf[name] = screen.Name();
    ExpectControlsInPlace(img, screen, true, name);
    if (name == "4_throw.png") {
      Object* die = screen.FindWithTag("Cube");
      dieDrawn = die && die->RendererEnabled() && die->ActiveInHierarchy();
    }
  });
  if (!rc) GTEST_SKIP() << "no display for a window";
  EXPECT_EQ(*rc, 0) << "the walk stopped; see the log above";
  EXPECT_EQ(screenOf["1_start.png"], "StartScene");
  EXPECT_EQ(screenOf["2_home.png"], "HomeScene");
  EXPECT_EQ(screenOf["3_quick_help.png"], "GameScene");
  EXPECT_EQ(screenOf["3_game.png"], "GameScene");
  EXPECT_EQ(screenOf["4_throw.png"], "GameScene");
  EXPECT_EQ(screenOf["6_home_again.png"], "HomeScene");
  EXPECT_TRUE(dieDrawn) << "a throw shows the die";
}


// The die walk a person can run too (scripts/walks/die.json): the die leaves the table under a
// page that covers it and is back once the page or a rewarded video has closed.
TEST(GameWindowTest, TheDieWalkShowsTheDieBackAfterAVideoAndAPage) {
  PrepareDisplay();
  const json walk = WalkFile("die.json");
  if (walk.is_null()) GTEST_SKIP() << "no die walk";
  WalkHost w;
  std::map<std::string, bool> dieDrawn;
  const auto rc = RunWalk(w.host, "die", walk, [&](const Image& img, Screen& screen, const std::string& name) {
    if (name != "04_rewarded_video.png") ExpectControlsInPlace(img, screen, true, name);
    Object* die = screen.FindWithTag("Cube");
    dieDrawn[name] = die && die->RendererEnabled() && die->ActiveInHierarchy();
  });
  if (!rc) GTEST_SKIP() << "no display for a window";
  EXPECT_EQ(*rc, 0) << "the walk stopped; see the log above";
  for (const auto& [shot, drawn] : std::map<std::string, bool>{{"02_die_on_the_table.png", true}, {"03_thrown.png", true},
                                                                {"05_die_back_after_the_video.png", true},
                                                                {"06_stamina_page_hides_the_die.png", false},
                                                                {"07_die_back_after_the_page.png", true}})
    EXPECT_EQ(dieDrawn[shot], drawn) << shot;
}

// A field edited in the window as a player edits it: a click places the cursor, the editing
// keys work, and keys pressed and released within one frame all count (quick taps).
TEST(GameWindowTest, AFieldIsEditedWithTheCursorAndEveryQuickTapCounts) {
  PrepareDisplay();
  if (!fs::exists(fs::path(HILO_SOURCE_LAYOUTS) / "AuthenticationScene.json")) GTEST_SKIP() << "no e-mail screen";
  WalkHost w;
  const std::string forty(40, 'x');
  const json walk = json::parse(R"([
    {"cmd": "until", "screen": "HomeScene", "seconds": 20},
    {"cmd": "press", "object": "AcceptPolicyPageButton", "optional": true}, {"cmd": "advance", "frames": 5},
    {"cmd": "press", "object": "LogoutButton"}, {"cmd": "advance", "frames": 5},
    {"cmd": "press", "object": "ProceedUserLogoutButton"}, {"cmd": "until", "screen": "AuthenticationScene", "seconds": 10},
    {"cmd": "press", "object": "GoToRegisterPageButton"}, {"cmd": "advance", "frames": 5},
    {"cmd": "type", "object": "RegisterNameInputField", "text": "lice Newbie"}, {"cmd": "advance", "frames": 2},
    {"cmd": "keys", "keys": ["Home"], "text": "A"}, {"cmd": "advance", "frames": 2}, {"screenshot": "1_home_typed.png"},
    {"cmd": "type", "object": "RegisterNameInputField", "text": "Alice Newbie"}, {"cmd": "advance", "frames": 2},
    {"screenshot": "2_retyped.png"},
    {"cmd": "keys", "keys": ["ctrl+Left", "shift+End", "Delete"], "text": "Jones"}, {"cmd": "advance", "frames": 2},
    {"screenshot": "3_word_replaced.png"},
    {"cmd": "type", "object": "RegisterNameInputField", "text": ")" + forty + R"("}, {"cmd": "advance", "frames": 2},
    {"cmd": "keys", "keys": [)" + [] { std::string k; for (int i = 0; i < 26; ++i) k += std::string(i ? "," : "") + "\"Backspace\""; return k; }() + R"(]},
    {"cmd": "advance", "frames": 2}, {"screenshot": "4_quick_backspaces.png"}
  ])");
  std::map<std::string, std::string> textOf;
  const auto rc = RunWalk(w.host, "editing", walk, [&](const Image&, Screen& screen, const std::string& name) {
    if (Object* f = screen.Find("RegisterNameInputField")) textOf[name] = f->Text();
  });
  if (!rc) GTEST_SKIP() << "no display for a window";
  EXPECT_EQ(*rc, 0) << "the walk stopped; see the log above";
  EXPECT_EQ(textOf["1_home_typed.png"], "Alice Newbie");
  EXPECT_EQ(textOf["2_retyped.png"], "Alice Newbie") << "typing into a filled field replaces it";
  EXPECT_EQ(textOf["3_word_replaced.png"], "Alice Jones");
  EXPECT_EQ(textOf["4_quick_backspaces.png"], std::string(14, 'x')) << "26 taps within one frame remove 26";
}

// The accounts and help walk a person can run too (scripts/walks/accounts.json): the
// no-connection screen and its guard, the sign-in and registration pages with each warning and
// error page, the help pages and the quick help, each with its controls where they are drawn.
TEST(GameWindowTest, TheAccountsWalkShowsSignInRegistrationAndHelp) {
  PrepareDisplay();
  const json walk = WalkFile("accounts.json");
  if (walk.is_null()) GTEST_SKIP() << "no accounts walk";
  WalkHost w;
  std::map<std::string, std::string> screenOf, warningOf;
  std::set<std::string> shown;
  const auto rc = RunWalk(w.host, "accounts", walk, [&](const Image& img, Screen& screen, const std::string& name) {
    screenOf[name] = screen.Name();
    ExpectControlsInPlace(img, screen, true, name);
    for (const char* text : {"loginWarningText", "registerWarningText"})
      if (Object* t = screen.Find(text); t && t->ActiveInHierarchy() && !t->Text().empty()) warningOf[name] = t->Text();
    for (const char* page : {"Screen_Guard", "Please_Wait_Page", "Login_Email_And_Password_Incorrect_Page",
                             "Register_User_Already_Exists_Page", "Game_Overview_Page", "Why_Submit_Button_Is_Locked_Page",
                             "InstantHelpContentPage1", "InstantHelpContentPage3", "Instant_Help_Page"})
      if (Object* p = screen.Find(page); p && p->ActiveInHierarchy()) shown.insert(name + ":" + page);
  });
  if (!rc) GTEST_SKIP() << "no display for a window";
  EXPECT_EQ(*rc, 0) << "the walk stopped; see the log above";
  EXPECT_EQ(screenOf["02_no_connection.png"], "NoConnectionScene");
  EXPECT_EQ(screenOf["04_login.png"], "AuthenticationScene");
  EXPECT_EQ(screenOf["14_home_after_register.png"], "HomeScene");
  EXPECT_EQ(screenOf["15_help.png"], "HelpScene");
  EXPECT_EQ(warningOf["05_login_warning.png"], "Please enter valid 'Email Address'.");
  EXPECT_EQ(warningOf.count("06_login_ready.png"), 0u);
  EXPECT_EQ(warningOf["09_register_name_warning.png"], "'Name' atleast of three characters long.");
  EXPECT_EQ(warningOf["10_register_password_warning.png"], "'Password' atleast of Eight characters long.");
  EXPECT_EQ(warningOf["11_register_mismatch.png"], " 'Password' & 'Conform Password' both must be match.");
  EXPECT_EQ(warningOf.count("12_register_ready.png"), 0u);
  for (const char* s : {"03_reconnecting_guard.png:Screen_Guard", "07_please_wait.png:Please_Wait_Page",
                        "08_login_error.png:Login_Email_And_Password_Incorrect_Page",
                        "13_register_error.png:Register_User_Already_Exists_Page", "16_help_overview.png:Game_Overview_Page",
                        "21_help_submit_locked.png:Why_Submit_Button_Is_Locked_Page",
                        "22_quick_help_1.png:InstantHelpContentPage1", "24_quick_help_3.png:InstantHelpContentPage3"})
    EXPECT_TRUE(shown.count(s)) << s;
  EXPECT_FALSE(shown.count("25_game_after_quick_help.png:Instant_Help_Page"));
}

// The cash-out walk a person can run too (scripts/walks/payouts.json): every page it shows has
// its controls where they are drawn, and each warning is the one its step asked for.
TEST(GameWindowTest, ThePayoutWalkShowsTheScreensFormsAndWarnings) {
  PrepareDisplay();
  const json walk = WalkFile("payouts.json");
  if (walk.is_null()) GTEST_SKIP() << "no payout walk";
  WalkHost w;
  std::map<std::string, std::string> warningOf;
  std::set<std::string> shown;
  const auto rc = RunWalk(w.host, "payouts", walk, [&](const Image& img, Screen& screen, const std::string& name) {
    EXPECT_EQ(screen.Name(), "PayoutScene") << name;
    ExpectControlsInPlace(img, screen, true, name);
    for (const char* form : {"OneDollar", "FiftyRupees"}) {
      Object* text = screen.Find(std::string(form) + "_Warning_Text");
      if (text && text->ActiveInHierarchy()) warningOf[name] = text->Text();
    }
    for (const char* page : {"Payout_Page", "Worldwide_Payout_Page", "India_Payout_Page", "OneDollar_Please_Wait_Page",
                             "OneDollar_Payment_Successful_Page", "TenDollar_Payment_Failed_Page"})
      if (Object* p = screen.Find(page); p && p->ActiveInHierarchy()) shown.insert(name + ":" + page);
  });
  if (!rc) GTEST_SKIP() << "no display for a window";
  EXPECT_EQ(*rc, 0) << "the walk stopped; see the log above";
  EXPECT_EQ(warningOf["04_warning_name.png"], "'Full Name' atleast of five characters long.");
  EXPECT_EQ(warningOf["05_warning_email.png"], "Please enter valid 'PayPal Email Address'.");
  EXPECT_EQ(warningOf["06_warning_match.png"], " 'PayPal Email' & 'Conform' both must be match.");
  EXPECT_EQ(warningOf.count("07_form_ready.png"), 0u);
  EXPECT_EQ(warningOf["12_paytm_warning_number.png"], "Please enter valid 'Paytm Number'.");
  EXPECT_EQ(warningOf["13_paytm_warning_match.png"], " 'Paytm Number' & 'Conform' both must be match.");
  for (const char* s : {"01_payout_page.png:Payout_Page", "02_paypal_screen.png:Worldwide_Payout_Page",
                        "08_please_wait.png:OneDollar_Please_Wait_Page", "09_success.png:OneDollar_Payment_Successful_Page",
                        "10_failed.png:TenDollar_Payment_Failed_Page", "11_paytm_screen.png:India_Payout_Page"})
    EXPECT_TRUE(shown.count(s)) << s;
}

// The offers walk a person can run too (scripts/walks/offers.json): the install offers with an
// install done and a claim refused, the partner offer paid, a survey taken and paid; every page
// the phone shows has its controls where they are drawn.
TEST(GameWindowTest, TheOffersWalkInstallsAnAppPaysThePartnerOfferAndASurvey) {
  PrepareDisplay();
  const json walk = WalkFile("offers.json");
  if (walk.is_null()) GTEST_SKIP() << "no offers walk";
  const fs::path root = fs::path(HILO_SOURCE_LAYOUTS).parent_path();
  WalkHost w;
  GameHost& host = w.host;
  // The operator's offer document and the address lookup, as the reference server answers them.
  ASSERT_NE(host.HttpDouble(), nullptr);
  std::ifstream doc(root / "config" / "AppDataJsonFile.txt", std::ios::binary);
  ASSERT_TRUE(doc);
  host.HttpDouble()->SetResponse(host.BackendUrl() + "/AppDataJsonFile.txt",
                                 {200, std::string(std::istreambuf_iterator<char>(doc), {}), ""});
  host.HttpDouble()->SetResponse(host.BackendUrl() + "/json",
                                 {200, R"({"country":"United States","countryCode":"US"})", ""});
  std::set<std::string> shown;
  std::map<std::string, std::string> textOf;
  const auto rc = RunWalk(host, "offers", walk, [&](const Image& img, Screen& screen, const std::string& name) {
    EXPECT_EQ(screen.Name(), "GameScene") << name;
    // The store page and the survey card cover the phone.
    if (name != "04_store_page.png" && name.rfind("12_survey", 0) != 0) ExpectControlsInPlace(img, screen, true, name);
    for (const char* page : {"Zavideva_Offer_Page", "App_Two_Done_Image", "Failed_To_Complete_Zavideva_Bonus_Steps_Page",
                             "Offer_Cancel_Page", "Affiliate_Offer_Page", "Open_Affiliate_Offers_Page_Button",
                             "Survey_Reward_page", "Survey_Mode_Page", "Claim_Survey_Reward_Coins_Page"})
      if (Object* p = screen.Find(page); p && p->ActiveInHierarchy()) shown.insert(name + ":" + page);
    for (const char* text : {"coinCountText", "SurveyRewardCoinsAmountText"})
      if (Object* t = screen.Find(text)) textOf[name + ":" + text] = t->Text();
    const auto& card = host.SurveyProvider("quick")->OpenCard();
    if (card.open) textOf[name + ":survey"] = std::to_string(card.Current() + 1) + (card.Complete() ? " complete" : "");
  });
  if (!rc) GTEST_SKIP() << "no display for a window";
  EXPECT_EQ(*rc, 0) << "the walk stopped; see the log above";
  for (const char* s : {"01_game_entries.png:Open_Affiliate_Offers_Page_Button", "03_apps_list.png:Zavideva_Offer_Page",
                        "05_app_done.png:App_Two_Done_Image",
                        "06_claim_not_yet.png:Failed_To_Complete_Zavideva_Bonus_Steps_Page",
                        "07_apps_leave.png:Offer_Cancel_Page", "08_partner_offer.png:Affiliate_Offer_Page",
                        "10_surveys.png:Survey_Reward_page", "11_survey_mode.png:Survey_Mode_Page",
                        "13_survey_paid.png:Claim_Survey_Reward_Coins_Page"})
    EXPECT_TRUE(shown.count(s)) << s;
  EXPECT_FALSE(shown.count("09_partner_paid.png:Open_Affiliate_Offers_Page_Button")) << "paid: the entry goes";
  // The survey was answered on its card, question by question, and finished from it.
  EXPECT_EQ(textOf["12_survey_taken.png:survey"], "1");
  EXPECT_EQ(textOf["12_survey_question_3.png:survey"], "3");
  EXPECT_EQ(textOf["12_survey_answered.png:survey"], "3 complete");
  EXPECT_EQ(textOf["09_partner_paid.png:coinCountText"], "250");
  EXPECT_EQ(textOf["13_survey_paid.png:SurveyRewardCoinsAmountText"], "+ 150");
  EXPECT_EQ(textOf["13_survey_paid.png:coinCountText"], "400");
}

}  // namespace
}  // namespace hilo

namespace hilo {
namespace {

// The guard walk a person can run too (scripts/walks/guard.json): the clock set ahead across a
// trip shuts the player out, set right lets them back in, a phone rooted while away is shut out
// for good; the guard's screens have their controls where they are drawn.
TEST(GameWindowTest, TheGuardWalkShowsBothScreens) {
  PrepareDisplay();
  const json walk = WalkFile("guard.json");
  if (walk.is_null()) GTEST_SKIP() << "no guard walk";
  WalkHost w;
  std::map<std::string, std::string> screenOf;
  std::map<std::string, bool> playAgain;
  const auto rc = RunWalk(w.host, "guard", walk, [&](const Image& img, Screen& screen, const std::string& name) {
    screenOf[name] = screen.Name();
    ExpectControlsInPlace(img, screen, true, name);
    if (Object* b = screen.Find("Play_Again_Button")) playAgain[name] = b->Interactable();
  });
  if (!rc) GTEST_SKIP() << "no display for a window";
  EXPECT_EQ(*rc, 0) << "the walk stopped; see the log above";
  EXPECT_EQ(screenOf["01_cheating_detected.png"], "CheatingDetectedScene");
  EXPECT_FALSE(playAgain["01_cheating_detected.png"]);
  EXPECT_TRUE(playAgain["02_clock_set_right.png"]);
  EXPECT_EQ(screenOf["03_home_again.png"], "HomeScene");
  EXPECT_EQ(screenOf["04_rooted_device.png"], "RootedDeviceScene");
}

}  // namespace
}  // namespace hilo

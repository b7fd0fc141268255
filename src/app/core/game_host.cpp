#include "app/core/game_host.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>
#include <stdexcept>

#include "app/core/registry.h"
#include "app/core/settling.h"
#include "install/data_paths.h"
#include "platform/audio.h"
#include "simulated/ad_network.h"
#include "simulated/recording_audio_out.h"
#include "simulated/backend_double.h"
#include "platform/clock.h"
#include "adapters/system_clock.h"
#include "simulated/manual_clock.h"
#include "platform/credential_store.h"
#include "platform/data_file_error.h"
#include "adapters/credential_store_libsecret.h"
#include "simulated/memory_credential_store.h"
#include "platform/device.h"
#include "simulated/simulated_device.h"
#include "platform/http_client.h"
#include "adapters/http_curl.h"
#include "simulated/http_double.h"
#include "simulated/offline_http.h"
#include "platform/local_store.h"
#include "adapters/local_store_sqlite.h"
#include "simulated/memory_local_store.h"
#include "platform/log.h"
#include "runtime/main_loop_queue.h"
#include "adapters/physics_bullet.h"
#include "platform/random.h"
#include "adapters/regex_pcre2.h"
#include "adapters/remote_config_http.h"
#include "simulated/simulated_survey_provider.h"
#include "simulated/scripted_remote_config.h"
#include "guard/cheat_guard_script.h"
#include "guard/time_watching_backend.h"
#include "platform/tamper.h"

#include "adapters/backend_http.h"
#include "server/hilo_server.h"
#include "server/title_config.h"

namespace hilo {

namespace {
// Pages the scripted HTTP client answers when no test says otherwise: a probe that passes.
constexpr const char* kDoubleBase = "http://hilo.invalid";
constexpr size_t kProbeBytes = 6144;
}  // namespace

std::filesystem::path DefaultLayoutsDir() {
  auto dir = install::FindDataDir({"HILO_LAYOUTS", {"share/hilo/layouts"}, "layouts", "StartScene.json"});
  return dir.empty() ? std::filesystem::path("layouts") : dir;
}

std::filesystem::path DefaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "hilo";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "hilo";
  return std::filesystem::current_path() / "hilo-data";
}

GameHost::GameHost(GameOptions options) : options_(std::move(options)) {
  log_ = std::make_unique<Log>();
  inFlight_ = std::make_unique<InFlight>();
  queue_ = std::make_unique<MainLoopQueue>();
  if (options_.manualClock) {
    auto manual = std::make_unique<ManualClock>();
    manual_ = manual.get();
    clock_ = std::move(manual);
  } else {
    auto offset = std::make_unique<OffsetClock>();
    offset_ = offset.get();
    clock_ = std::move(offset);
    worldClock_ = std::make_unique<SystemClock>();
  }
  random_ = std::make_unique<Random>(options_.seed ? options_.seed : std::random_device{}());
  if (!options_.dataDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options_.dataDir, ec);
    if (ec) throw std::runtime_error("cannot use data folder " + options_.dataDir.string() + ": " + ec.message());
  }

  StartBackend();
  // The cheat guard's verdict, and the backend's time answers, which it hears before the
  // features that asked.
  tamper_ = std::make_unique<TamperVerdict>();
  auto watched = std::make_unique<TimeWatchingBackend>(std::move(backend_));
  timeWatch_ = watched.get();
  backend_ = std::move(watched);
  StartHttp();
  OpenStores();
  Wire();
}

void GameHost::StartBackend() {
  if (options_.backend == GameOptions::BackendKind::Double) {
    auto dbl = std::make_unique<ScriptedBackend>(*queue_, World());
    // The double sells the title's catalog, so that a cash-out can be tried without a server.
    const std::string path = server::DefaultConfigDir() + "/title.json";
    if (std::filesystem::exists(path)) dbl->SetCatalog(server::LoadTitleConfig(path).catalog);
    backendDouble_ = dbl.get();
    backend_ = std::move(dbl);
    backendUrl_ = kDoubleBase;
    options_.scriptedHttp = true;
    return;
  }
  if (options_.backend == GameOptions::BackendKind::Embedded) {
    const bool inMemory = options_.dataDir.empty();
    server::ServerOptions so;
    static std::atomic<int> instances{0};
    if (inMemory) {
      scratchServerDir_ = std::filesystem::temp_directory_path() /
                          ("hilo-server-" + std::to_string(::getpid()) + "-" + std::to_string(instances++));
      std::filesystem::remove_all(scratchServerDir_);
    }
    so.dataDir = inMemory ? scratchServerDir_ : options_.dataDir / "server";
    if (!options_.serverConfigDir.empty()) so.configDir = options_.serverConfigDir;
    so.bindAddress = "127.0.0.1";
    so.port = 0;
    // One phone's calls: a few handlers and one network thread are plenty, and a small server
    // starts and stops quickly.
    so.threads = 4;
    so.networkThreads = 1;
    // Only the embedded server has a movable clock, and only this process moves it.
    so.clock = [world = &World(), offset = serverClockOffset_, passed = passedOffset_] {
      return world->NowUtc() + std::chrono::seconds(offset->load() + passed->load());
    };
    // What the server's storage says of a damaged file names no file: say whose data it is.
    try {
      server_ = server::HiloServer::Start(so);
    } catch (const std::exception& e) {
      throw DataFileError(so.dataDir, e.what(),
                          "the built-in hilo-server cannot start on its data in " + so.dataDir + ": " + e.what());
    }
    backendUrl_ = server_->BaseUrl();
  } else {
    backendUrl_ = options_.backendUrl;
    while (!backendUrl_.empty() && backendUrl_.back() == '/') backendUrl_.pop_back();
  }
  HttpBackendOptions backendOptions;
  backendOptions.caFile = options_.caFile;
  backend_ = MakeHttpBackend(backendUrl_, *queue_, backendOptions);
  if (options_.manualClock) backend_ = std::make_unique<SettlingBackend>(std::move(backend_), *inFlight_);
}

const Clock& GameHost::World() const { return manual_ ? manual_->World() : *worldClock_; }

void GameHost::StartHttp() {
  if (options_.scriptedHttp) {
    auto http = std::make_unique<ScriptedHttpClient>(*queue_);
    httpDouble_ = http.get();
    http->SetResponse(backendUrl_ + "/probe", ScriptedHttpClient::Page(kProbeBytes));
    http->SetResponse(backendUrl_ + "/geo", HttpResponse{200, R"({"country":"United States","countryCode":"US"})", ""});
    http_ = std::move(http);
  } else {
    CurlHttpOptions httpOptions;
    httpOptions.caFile = options_.caFile;
    http_ = MakeCurlHttpClient(*queue_, httpOptions);
    if (options_.manualClock) http_ = std::make_unique<SettlingHttpClient>(std::move(http_), *inFlight_);
  }
}

void GameHost::OpenStores() {
  if (options_.dataDir.empty()) {
    store_ = std::make_unique<MemoryLocalStore>();
    credentials_ = std::make_unique<MemoryCredentialStore>();
    device_ = std::make_unique<SimulatedDevice>(*log_);
  } else {
    store_ = OpenSqliteLocalStore(options_.dataDir / "store.db", *log_);
    credentials_ = OpenCredentialStore(options_.dataDir, *log_);
    device_ = std::make_unique<SimulatedDevice>(options_.dataDir, *log_);
  }
}

void GameHost::Wire() {
  const std::string& base = backendUrl_;
  // The phone's network switch holds for every web request, as on a phone.
  http_ = std::make_unique<OfflineGatedHttpClient>(std::move(http_), *queue_,
                                                   [device = device_.get()] { return device->IsInternetReachable(); });
  if (options_.scriptedHttp) {
    remoteConfig_ = std::make_unique<ScriptedRemoteConfig>(*queue_);
  } else {
    remoteConfig_ = MakeHttpRemoteConfig(*http_, base + "/remote-config");
  }
  using SurveyFormat = SimulatedSurveyProvider::Format;
  quickSurvey_ = std::make_unique<SimulatedSurveyProvider>(SurveyFormat::QuickSurvey, *queue_, *log_);
  surveyWall_ = std::make_unique<SimulatedSurveyProvider>(SurveyFormat::SurveyWall, *queue_, *log_);
  rewardCenter_ = std::make_unique<SimulatedSurveyProvider>(SurveyFormat::RewardCenter, *queue_, *log_);
  regex_ = MakePcre2RegexEngine();
  audio_ = std::make_unique<RecordingAudioOut>();
  audio_->onPlay = [this](const std::string& source, const std::string& clip) {
    sounds_.push_back(source + ":" + clip);
  };

  ads_ = std::make_unique<SimulatedAdNetwork>(*queue_, options_.seed ? options_.seed + 1 : std::random_device{}());

  services_.log = log_.get();
  services_.store = store_.get();
  services_.credentials = credentials_.get();
  services_.backend = backend_.get();
  services_.http = http_.get();
  services_.device = device_.get();
  services_.clock = clock_.get();
  services_.random = random_.get();
  services_.audio = audio_.get();
  services_.remoteConfig = remoteConfig_.get();
  services_.regex = regex_.get();
  services_.queue = queue_.get();
  services_.quickSurvey = quickSurvey_.get();
  services_.surveyWall = surveyWall_.get();
  services_.rewardCenter = rewardCenter_.get();
  services_.ads = ads_.get();
  services_.tamper = tamper_.get();
  services_.config = {
      {"titleId", "HILO7D"},
      {"probeUrl", base + "/probe"},
      {"geolocationUrl", base + "/geo"},
      {"ipGeolocationServiceAddress", base},
      {"offersUrl", base + "/AppDataJsonFile.txt"},
      {"payoutBaseUrl", base},
      {"remoteConfigUrl", base + "/remote-config"},
  };

  RegisterGameComponents(registry_);
  RuntimeConfig rc;
  rc.layoutsDir = options_.layoutsDir.empty() ? DefaultLayoutsDir() : options_.layoutsDir;
  rc.fixedStep = 0.02;
  rc.physics = MakeBulletPhysicsFactory();
  runtime_ = std::make_unique<Runtime>(services_, registry_, rc);
  device_->onQuit = [this] { runtime_->Quit(); };
  // A full-screen ad covers the app as on a phone: focus goes before the pause, and comes back
  // after the resume.
  ads_->onFullScreen = [this](bool covering) {
    if (covering) {
      runtime_->SetFocused(false);
      runtime_->SetPaused(true);
    } else {
      runtime_->SetPaused(false);
      runtime_->SetFocused(true);
    }
  };
}

GameHost::~GameHost() {
  timeWatch_->SetListener(nullptr);
  runtime_.reset();
  // Every thread that posts into the queue ends before the queue is emptied: the backend's and
  // the HTTP client's workers, then the embedded server they talk to.
  backend_.reset();
  remoteConfig_.reset();  // it holds the HTTP client
  http_.reset();
  server_.reset();
  // Answers that arrived after the last frame are never delivered. They are dropped now, while
  // what their handlers hold (the in-flight count of the settling wrappers) is still alive: left
  // for the queue's own destructor, they would touch freed memory.
  queue_->Clear();
  if (!scratchServerDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratchServerDir_, ec);
  }
}

void GameHost::Launch() {
  runtime_->OpenScreen(options_.startScreen);
  // The cheat guard watches from the first screen on, whichever it is. A backend on another
  // timeline than the phone's (a separate server under a manual clock) has no rate to compare.
  if (runtime_->Find<CheatGuardScript>()) return;
  auto& guard = static_cast<CheatGuardScript&>(runtime_->AddPersistent("CheatGuardScript", {{"rateWatch", OneTimeline()}}));
  timeWatch_->SetListener([&guard](WallTime server) { guard.ServerTimeAnswered(server); });
}

void GameHost::Frame() {
  // With a manual clock and real services, let every outstanding answer arrive first (settling.h).
  // The limit is the adapters' own request timeout: a busy machine may take seconds to answer,
  // and a frame run before the answer would change what a scenario sees.
  if (manual_) WaitForAnswers(*inFlight_, *queue_, std::chrono::seconds(30));
  if (manual_) manual_->Advance(std::chrono::microseconds(std::llround(options_.frameSeconds * 1e6)));
  Step(options_.frameSeconds);
}

void GameHost::Step(double realSeconds) {
  // The ad network's time passes while the app is paused too: an ad plays on while it covers
  // the app.
  ads_->Advance(realSeconds);
  runtime_->Frame(realSeconds);
}

void GameHost::Advance(double realSeconds) {
  const int64_t frames = std::llround(realSeconds / options_.frameSeconds);
  for (int64_t i = 0; i < frames && !Quit(); ++i) Frame();
}

void GameHost::AdvanceGame(double gameSeconds) {
  const int64_t due = runtime_->GameTimeMicros() + std::llround(gameSeconds * 1e6);
  // A paused app runs no frames; stop rather than spin.
  while (runtime_->GameTimeMicros() < due && !Quit() && !runtime_->Paused()) Frame();
}

bool GameHost::RunUntil(const std::function<bool()>& done, double maxSeconds) {
  const int64_t frames = std::llround(maxSeconds / options_.frameSeconds);
  for (int64_t i = 0; i < frames; ++i) {
    if (done()) return true;
    if (Quit()) return false;
    Frame();
  }
  return done();
}

void GameHost::MoveClock(std::chrono::seconds by) {
  // The phone's time passes and the backend's clock stays where it was: the timed rewards must be
  // seen to ignore the phone (the backend's clock moves by itself with MoveServerClock).
  if (manual_) {
    manual_->Advance(by);
    *passedOffset_ -= by.count();  // the embedded server reads the world: hold it
    if (backendDouble_) backendDouble_->SetServerTimeOffset(backendDouble_->ServerTimeOffset() - by);
  }
  if (offset_) offset_->Advance(by);
}

void GameHost::ShiftClock(std::chrono::seconds by) {
  if (manual_) manual_->Shift(by);
  if (offset_) offset_->Shift(by);
}

void GameHost::SetClockSpeed(double factor) {
  if (manual_) manual_->SetSpeed(factor);
  if (offset_) offset_->SetSpeed(factor);
}

double GameHost::ClockSpeed() const { return manual_ ? manual_->Speed() : offset_->Speed(); }

bool GameHost::MoveServerClock(std::chrono::seconds by) {
  if (backendDouble_)
    backendDouble_->SetServerTimeOffset(backendDouble_->ServerTimeOffset() + by);
  else if (!server_)
    return false;
  *serverClockOffset_ += by.count();  // the embedded server's clock reads it
  return true;
}

std::chrono::seconds GameHost::ServerClockOffset() const { return std::chrono::seconds(serverClockOffset_->load()); }

SimulatedSurveyProvider* GameHost::SurveyProvider(const std::string& shortName) {
  if (shortName == "quick") return quickSurvey_.get();
  if (shortName == "wall") return surveyWall_.get();
  if (shortName == "centre") return rewardCenter_.get();
  return nullptr;
}

const std::vector<std::string>& GameHost::SurveyProviderNames() {
  static const std::vector<std::string> names = {"quick", "wall", "centre"};
  return names;
}

bool GameHost::Quit() const { return runtime_->QuitRequested(); }

}  // namespace hilo

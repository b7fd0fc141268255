#pragma once
// The whole game in one object: services wired to real adapters or to doubles, the runtime with
// every component type, and the frame clock. The desktop window, the headless driver and the
// behaviour tests all drive the game through it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "platform/services.h"

namespace hilo {

class Log;
class LocalStore;
class SimulatedDevice;
class ScriptedBackend;
class ScriptedHttpClient;
class ManualClock;
class OffsetClock;
class Random;
class RecordingAudioOut;
class RegexEngine;
class MainLoopQueue;
class SimulatedAdNetwork;
class InFlight;
class SimulatedSurveyProvider;
class TamperVerdict;
class TimeWatchingBackend;
namespace server {
class HiloServer;
}

struct GameOptions {
  enum class BackendKind {
    Embedded,  // hilo-server inside this process on a free loopback port (the default)
    Url,       // a separate hilo-server at `backendUrl`
    Double,    // the scripted in-process backend (tests, offline demo)
  };
  BackendKind backend = BackendKind::Embedded;
  std::string backendUrl;
  // PEM certificates that verify an https:// backend (its API, probe and documents); "" = the
  // system's authorities.
  std::string caFile;
  // Data folder; empty keeps everything in memory (tests).
  std::filesystem::path dataDir;
  std::filesystem::path layoutsDir;  // empty: the installed or source layouts
  std::filesystem::path serverConfigDir;  // empty: the server's default configuration
  // Headless and tests: the wall clock is a manual clock that moves with the frames.
  bool manualClock = false;
  // Tests: HTTP requests (probe, documents) are answered by a scripted client.
  bool scriptedHttp = false;
  uint64_t seed = 0;  // 0: random
  std::string startScreen = "StartScene";
  double frameSeconds = 1.0 / 60;
};

class GameHost {
 public:
  explicit GameHost(GameOptions options);
  ~GameHost();
  GameHost(const GameHost&) = delete;
  GameHost& operator=(const GameHost&) = delete;

  // Opens the start screen.
  void Launch();
  // One frame of `frameSeconds` of wall time; the manual clock moves with it.
  void Frame();
  // One frame of `realSeconds` of wall time for the simulated services and the runtime (the
  // window's frames on the real clock).
  void Step(double realSeconds);
  // Frames until `realSeconds` of wall time have passed.
  void Advance(double realSeconds);
  // Frames until `gameSeconds` of scaled game time have passed.
  void AdvanceGame(double gameSeconds);
  // Frames until `done()` holds or `maxSeconds` of wall time pass; true when it held.
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done, double maxSeconds = 30);
  // Time passes without running frames: the phone's wall and monotonic clocks and the backend's
  // clock (the embedded hilo-server's and the double's) all move by `by`, as in a trip away.
  void MoveClock(std::chrono::seconds by);
  // The player sets the phone's clock: its wall clock alone moves.
  void ShiftClock(std::chrono::seconds by);
  // A speed tool: the phone's clocks run `factor` times as fast as the world's (1: none).
  void SetClockSpeed(double factor);
  double ClockSpeed() const;
  // Whether the backend's clock runs on the phone's timeline (false for a separate hilo-server
  // under a manual clock: its clock runs on the real one, so rates cannot be compared).
  bool OneTimeline() const { return !(manual_ && options_.backend == GameOptions::BackendKind::Url); }
  // Moves the backend's clock: the embedded hilo-server's test offset or the double's. False
  // for a separate hilo-server, which keeps its own clock.
  bool MoveServerClock(std::chrono::seconds by);
  bool CanMoveServerClock() const { return backendDouble_ != nullptr || server_ != nullptr; }
  // How far the backend's clock has been moved.
  std::chrono::seconds ServerClockOffset() const;

  Runtime& GetRuntime() { return *runtime_; }
  Services& Svc() { return services_; }
  const GameOptions& Options() const { return options_; }
  Log& GetLog() { return *log_; }
  LocalStore& Store() { return *store_; }
  SimulatedDevice& Device() { return *device_; }
  Random& Rng() { return *random_; }
  RecordingAudioOut& Audio() { return *audio_; }
  MainLoopQueue& Queue() { return *queue_; }
  TamperVerdict& Tamper() { return *tamper_; }
  SimulatedAdNetwork& Ads() { return *ads_; }
  // Present only with the matching options.
  ScriptedBackend* BackendDouble() { return backendDouble_; }
  ScriptedHttpClient* HttpDouble() { return httpDouble_; }
  ManualClock* Manual() { return manual_; }
  // The simulated survey providers by their short names: "quick", "wall", "centre".
  SimulatedSurveyProvider* SurveyProvider(const std::string& shortName);
  static const std::vector<std::string>& SurveyProviderNames();
  server::HiloServer* EmbeddedServer() { return server_.get(); }
  std::string BackendUrl() const { return backendUrl_; }

  // Sounds played, as "source:clip", oldest first.
  const std::vector<std::string>& Sounds() const { return sounds_; }
  void ClearSounds() { sounds_.clear(); }
  bool Quit() const;

 private:
  // The constructor's steps, in order: the backend (and its base address), the HTTP client,
  // the stores and device, then the services, the runtime and their callbacks.
  void StartBackend();
  // The world's own time, which the backends' clocks read (not what the phone shows).
  const Clock& World() const;
  void StartHttp();
  void OpenStores();
  void Wire();

  GameOptions options_;
  // Declaration order is teardown order in reverse: the runtime goes first, the queue and log last.
  std::unique_ptr<Log> log_;
  // Outlives the queue: handlers of undelivered answers count down in it when they are dropped.
  std::unique_ptr<InFlight> inFlight_;
  std::unique_ptr<MainLoopQueue> queue_;
  std::unique_ptr<Clock> clock_;
  // The world's own time on the real clock, which the double reads (the manual clock has its own).
  std::unique_ptr<Clock> worldClock_;
  ManualClock* manual_ = nullptr;
  OffsetClock* offset_ = nullptr;
  std::unique_ptr<Random> random_;
  std::unique_ptr<server::HiloServer> server_;
  // The embedded server's test clock offset, in seconds; read on the server's threads.
  std::shared_ptr<std::atomic<int64_t>> serverClockOffset_ = std::make_shared<std::atomic<int64_t>>(0);
  // Headless: the phone's time moved on by hand (MoveClock), in seconds, which the embedded
  // server's clock, reading the world, takes back out.
  std::shared_ptr<std::atomic<int64_t>> passedOffset_ = std::make_shared<std::atomic<int64_t>>(0);
  std::filesystem::path scratchServerDir_;  // an in-memory game's embedded server data
  std::string backendUrl_;
  std::unique_ptr<LocalStore> store_;
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<SimulatedDevice> device_;
  std::unique_ptr<HttpClient> http_;
  ScriptedHttpClient* httpDouble_ = nullptr;
  std::unique_ptr<Backend> backend_;
  ScriptedBackend* backendDouble_ = nullptr;
  std::unique_ptr<RemoteConfig> remoteConfig_;
  std::unique_ptr<SimulatedSurveyProvider> quickSurvey_, surveyWall_, rewardCenter_;
  std::unique_ptr<RegexEngine> regex_;
  std::unique_ptr<RecordingAudioOut> audio_;
  std::unique_ptr<SimulatedAdNetwork> ads_;
  // The cheat guard's verdict and the backend's time answers it hears (wired in Launch).
  std::unique_ptr<TamperVerdict> tamper_;
  TimeWatchingBackend* timeWatch_ = nullptr;
  std::vector<std::string> sounds_;
  Services services_;
  ComponentRegistry registry_;
  std::unique_ptr<Runtime> runtime_;
};

// Where the layouts are: $HILO_LAYOUTS, else <prefix>/share/hilo/layouts beside the executable's
// folder, else a build folder's checkout's (install/data_paths.h).
std::filesystem::path DefaultLayoutsDir();
// $XDG_DATA_HOME/hilo, else ~/.local/share/hilo.
std::filesystem::path DefaultDataDir();

}  // namespace hilo

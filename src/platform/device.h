#pragma once
// The phone's services as the game uses them. On the desktop the device is simulated: its state
// (device id, network country, installed packages, reachability) lives in the data folder and a
// person or a test drives it; what the game asks of it (toasts, vibration, pages opened, e-mail
// drafts, quit) is recorded as events the window and the automation interface show.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace hilo {

class Log;

struct DeviceEvent {
  enum class Kind { Toast, Vibrate, OpenStorePage, OpenUrl, ComposeEmail, OpenSettings, Quit };
  Kind kind;
  std::string text;      // toast text, package id, url, settings screen (with "package:ID" for an
                         // app's details page), e-mail recipient
  std::string subject;   // e-mail subject
  std::string body;      // e-mail body
  int64_t number = 0;    // vibration milliseconds; toast: 1 when long
};

std::string DeviceEventKindName(DeviceEvent::Kind kind);

inline constexpr const char* kApplicationDetailsSettings = "android.settings.APPLICATION_DETAILS_SETTINGS";

class Device {
 public:
  virtual ~Device() = default;

  // What the device is.
  virtual std::string AndroidId() const = 0;
  virtual std::string NetworkCountryIso() const = 0;  // mobile network's country code, "" when none
  virtual bool IsInternetReachable() const = 0;
  virtual bool IsPackageInstalled(const std::string& packageId) const = 0;
  virtual std::vector<std::string> InstalledPackages() const = 0;
  virtual std::string AppPackageId() const = 0;
  virtual std::string ProductName() const = 0;
  virtual std::string AppVersion() const = 0;
  virtual std::string LineBreak() const { return "\n"; }

  // What the game asks of it.
  virtual void SetTargetFrameRate(int fps) = 0;
  virtual void SetSleepTimeout(int timeout) = 0;
  virtual void ShowToast(const std::string& text, bool longDuration = false) = 0;
  virtual void Vibrate(int milliseconds) = 0;
  virtual void OpenStorePage(const std::string& packageId) = 0;
  virtual void OpenUrl(const std::string& url) = 0;
  virtual void ComposeEmail(const std::string& to, const std::string& subject, const std::string& body) = 0;
  virtual void OpenSettings(const std::string& screen) = 0;
  // The system's details page of an installed app (its permissions live there).
  virtual void OpenApplicationDetailsSettings(const std::string& packageId) = 0;
  virtual void Quit() = 0;
};

// The simulated phone. Controls (the device panel, automation commands) change its state;
// `Events()` lists what the game asked of it.
class SimulatedDevice final : public Device {
 public:
  // Loads or creates `dataDir/device.json`; the device id is made once per data folder.
  SimulatedDevice(std::filesystem::path dataDir, Log& log);
  // A device that keeps nothing on disk (tests).
  explicit SimulatedDevice(Log& log, std::string androidId = "test-device-0001");

  std::string AndroidId() const override;
  std::string NetworkCountryIso() const override;
  bool IsInternetReachable() const override;
  bool IsPackageInstalled(const std::string& packageId) const override;
  std::vector<std::string> InstalledPackages() const override;
  std::string AppPackageId() const override { return appPackageId_; }
  std::string ProductName() const override { return productName_; }
  std::string AppVersion() const override { return appVersion_; }

  void SetTargetFrameRate(int fps) override { targetFrameRate_ = fps; }
  void SetSleepTimeout(int timeout) override { sleepTimeout_ = timeout; }
  void ShowToast(const std::string& text, bool longDuration = false) override;
  void Vibrate(int milliseconds) override;
  void OpenStorePage(const std::string& packageId) override;
  void OpenUrl(const std::string& url) override;
  void ComposeEmail(const std::string& to, const std::string& subject, const std::string& body) override;
  void OpenSettings(const std::string& screen) override;
  void OpenApplicationDetailsSettings(const std::string& packageId) override;
  void Quit() override;

  // Controls.
  void SetNetworkCountryIso(std::string iso);
  void SetInternetReachable(bool reachable);
  void InstallPackage(const std::string& packageId);
  void RemovePackage(const std::string& packageId);
  void SetAppIdentity(std::string packageId, std::string productName, std::string version);
  void SetAndroidId(std::string id);

  int TargetFrameRate() const { return targetFrameRate_; }
  int SleepTimeout() const { return sleepTimeout_; }
  bool QuitRequested() const { return quitRequested_; }
  std::function<void()> onQuit;                       // the runtime's quit
  std::function<void(const DeviceEvent&)> onEvent;    // the window shows events as they come

  std::vector<DeviceEvent> Events() const;
  void ClearEvents();

 private:
  void Record(DeviceEvent event);
  void Save() const;

  std::filesystem::path file_;  // empty: nothing persisted
  Log& log_;
  mutable std::mutex mutex_;
  std::string androidId_;
  std::string networkCountryIso_ = "us";
  bool reachable_ = true;
  std::set<std::string> packages_;
  std::string appPackageId_ = "com.hilodice.reward";
  std::string productName_ = "Hi-Lo Dice";
  std::string appVersion_ = "1.0";
  int targetFrameRate_ = -1;
  int sleepTimeout_ = 0;
  bool quitRequested_ = false;
  std::vector<DeviceEvent> events_;
};

}  // namespace hilo

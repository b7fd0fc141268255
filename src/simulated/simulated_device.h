#pragma once
#include <filesystem>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/device.h"

namespace hilo {

class Log;

// The simulated phone. Controls (the device panel, automation commands) change its state;
// `Events()` lists what the game asked of it.
class SimulatedDevice final : public Device {
 public:
  // Loads or creates `dataDir/device.json`; the device id is made once per data folder. Throws
  // DataFileError when the file is there and cannot be read, or a new one cannot be written.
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
  bool IsRooted() const override { return rooted_.load(); }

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
  // The phone rooted or not, for this run (a rooted phone is not kept in the data folder).
  void SetRooted(bool rooted) { rooted_ = rooted; }

  int TargetFrameRate() const { return targetFrameRate_; }
  int SleepTimeout() const { return sleepTimeout_; }
  bool QuitRequested() const { return quitRequested_; }
  std::function<void()> onQuit;                       // the runtime's quit
  std::function<void(const DeviceEvent&)> onEvent;    // the window shows events as they come

  std::vector<DeviceEvent> Events() const;
  void ClearEvents();

 private:
  void Record(DeviceEvent event);
  // Writes the file; the reason when it cannot (also logged), else "".
  std::string Save() const;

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
  std::atomic<bool> rooted_{false};
  std::vector<DeviceEvent> events_;
};

}  // namespace hilo

#pragma once
// The phone's services as the game uses them. On the desktop the phone is simulated
// (simulated/simulated_device.h): what the game asks of it is recorded as these events.
#include <cstdint>
#include <string>
#include <vector>

namespace hilo {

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
  // A rooted phone lets its owner edit the app and its local store.
  virtual bool IsRooted() const { return false; }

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
}  // namespace hilo

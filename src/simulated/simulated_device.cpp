// The simulated phone: its state persists in the data folder so a player keeps one device id
// (and so one account) across runs, as a real phone would.

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "simulated/simulated_device.h"
#include "platform/data_file_error.h"
#include "platform/log.h"

namespace hilo {

namespace {

// Like an Android id: 64 random bits as 16 lower-case hex digits.
std::string NewAndroidId() {
  // Two 32-bit draws make the 64 bits: the first is shifted into the upper half, the second fills
  // the lower.
  std::random_device rd;
  uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  static const char* hex = "0123456789abcdef";
  std::string id(16, '0');
  // Takes four bits at a time from the low end and fills the text from the right, so small values
  // keep their leading zeros: 0x2f becomes "000000000000002f".
  for (int i = 15; i >= 0; --i, v >>= 4) id[static_cast<size_t>(i)] = hex[v & 15];
  return id;
}

}  // namespace

SimulatedDevice::SimulatedDevice(std::filesystem::path dataDir, Log& log) : file_(dataDir / "device.json"), log_(log) {
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  // The file holds the id the player's account hangs on: one that is there and cannot be read
  // stops the game with the reason. Only a file that was read and is not a device's goes aside.
  auto cannot = [&](const std::string& why) {
    log_.Error("device: cannot read " + file_.string() + ": " + why);
    throw DataFileError(file_.string(), why, "device: cannot read " + file_.string() + ": " + why);
  };
  bool loaded = false;
  const bool there = std::filesystem::exists(file_, ec);
  if (ec) cannot(ec.message());
  if (there) {
    std::string text;
    {
      const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) cannot(std::strerror(errno));
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
      const int readErrno = errno;
      ::close(fd);
      if (n < 0) cannot(std::strerror(readErrno));
    }
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object() && doc.value("androidId", "") != "") {
      androidId_ = doc.value("androidId", "");
      networkCountryIso_ = doc.value("networkCountryIso", networkCountryIso_);
      reachable_ = doc.value("internetReachable", reachable_);
      if (auto it = doc.find("installedPackages"); it != doc.end() && it->is_array())
        for (auto& p : *it)
          if (p.is_string()) packages_.insert(p.get<std::string>());
      loaded = true;
    } else {
      // Keep the unreadable file: it may hold the only copy of the id an account hangs on.
      auto aside = file_.string() + ".corrupt";
      for (int n = 1; std::filesystem::exists(aside); ++n) aside = file_.string() + ".corrupt-" + std::to_string(n);
      std::filesystem::rename(file_, aside, ec);
      if (ec) {
        const std::string why = "not a device file, and it cannot be moved aside: " + ec.message();
        log_.Error("device: " + file_.string() + " is " + why);
        throw DataFileError(file_.string(), why, "device: " + file_.string() + " is " + why);
      }
      log_.Warning("device: " + file_.string() + " is not a device file; moved to " + aside + " and made a new device");
    }
  }
  if (!loaded) {
    androidId_ = NewAndroidId();
    std::lock_guard lock(mutex_);
    // A new id that is not kept would make the player a new one again at the next start.
    if (std::string why = Save(); !why.empty())
      throw DataFileError(file_.string(), why, "device: cannot write " + file_.string() + ": " + why);
  }
}

// Leaves file_ empty, which makes every Save return at once.
SimulatedDevice::SimulatedDevice(Log& log, std::string androidId) : log_(log), androidId_(std::move(androidId)) {}

std::string SimulatedDevice::AndroidId() const {
  std::lock_guard lock(mutex_);
  return androidId_;
}

std::string SimulatedDevice::NetworkCountryIso() const {
  std::lock_guard lock(mutex_);
  return networkCountryIso_;
}

bool SimulatedDevice::IsInternetReachable() const {
  std::lock_guard lock(mutex_);
  return reachable_;
}

bool SimulatedDevice::IsPackageInstalled(const std::string& packageId) const {
  std::lock_guard lock(mutex_);
  return packages_.count(packageId) != 0;
}

std::vector<std::string> SimulatedDevice::InstalledPackages() const {
  std::lock_guard lock(mutex_);
  // Copied out of a sorted set, so the ids come in string order and without duplicates.
  return {packages_.begin(), packages_.end()};
}

void SimulatedDevice::ShowToast(const std::string& text, bool longDuration) {
  // The event's number carries the duration flag, 1 for long and 0 for short; Vibrate puts its
  // milliseconds in the same place.
  Record({DeviceEvent::Kind::Toast, text, "", "", longDuration ? 1 : 0});
}

void SimulatedDevice::Vibrate(int milliseconds) { Record({DeviceEvent::Kind::Vibrate, "", "", "", milliseconds}); }

void SimulatedDevice::OpenStorePage(const std::string& packageId) {
  Record({DeviceEvent::Kind::OpenStorePage, packageId, "", "", 0});
}

void SimulatedDevice::OpenUrl(const std::string& url) { Record({DeviceEvent::Kind::OpenUrl, url, "", "", 0}); }

void SimulatedDevice::ComposeEmail(const std::string& to, const std::string& subject, const std::string& body) {
  Record({DeviceEvent::Kind::ComposeEmail, to, subject, body, 0});
}

void SimulatedDevice::OpenSettings(const std::string& screen) {
  Record({DeviceEvent::Kind::OpenSettings, screen, "", "", 0});
}

// As the system opens it: the details action with the package as its data.
void SimulatedDevice::OpenApplicationDetailsSettings(const std::string& packageId) {
  OpenSettings(std::string(kApplicationDetailsSettings) + " package:" + packageId);
}

void SimulatedDevice::Quit() {
  {
    // The lock must end before Record, which takes the same non-recursive mutex. The flag is set
    // first, so an onEvent or onQuit handler already sees QuitRequested() as true.
    std::lock_guard lock(mutex_);
    quitRequested_ = true;
  }
  Record({DeviceEvent::Kind::Quit, "", "", "", 0});
  if (onQuit) onQuit();
}

void SimulatedDevice::SetNetworkCountryIso(std::string iso) {
  std::lock_guard lock(mutex_);
  networkCountryIso_ = std::move(iso);
  Save();
}

void SimulatedDevice::SetInternetReachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
  Save();
}

void SimulatedDevice::InstallPackage(const std::string& packageId) {
  std::lock_guard lock(mutex_);
  packages_.insert(packageId);
  Save();
}

void SimulatedDevice::RemovePackage(const std::string& packageId) {
  std::lock_guard lock(mutex_);
  packages_.erase(packageId);
  Save();
}

// Does not call Save: the identity is not part of the saved document and has to be set again in
// each run.
void SimulatedDevice::SetAppIdentity(std::string packageId, std::string productName, std::string version) {
  std::lock_guard lock(mutex_);
  appPackageId_ = std::move(packageId);
  productName_ = std::move(productName);
  appVersion_ = std::move(version);
}

void SimulatedDevice::SetAndroidId(std::string id) {
  std::lock_guard lock(mutex_);
  androidId_ = std::move(id);
  Save();
}

std::vector<DeviceEvent> SimulatedDevice::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void SimulatedDevice::ClearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// Runs the handler on the calling thread after the lock is released, so it may call Events() or a
// control without deadlocking. The event is already in the list by then.
void SimulatedDevice::Record(DeviceEvent event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  if (onEvent) onEvent(event);
}

// Called with mutex_ held. Temp file + rename so a crash never leaves half a device.
std::string SimulatedDevice::Save() const {
  if (file_.empty()) return {};
  nlohmann::json doc = {{"androidId", androidId_},
                        {"networkCountryIso", networkCountryIso_},
                        {"internetReachable", reachable_},
                        {"installedPackages", packages_}};
  auto tmp = file_.string() + ".tmp";
  {
    // Its id alone signs the player in: readable by its owner only, from the first byte on.
    std::string text = doc.dump(2) + "\n";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
              ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    std::string why = ok ? "" : std::strerror(errno);
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok) {
      if (why.empty()) why = std::strerror(errno);
      log_.Error("device: cannot write " + tmp + ": " + why);
      return why;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file_, ec);
  if (ec) {
    log_.Error("device: cannot write " + file_.string() + ": " + ec.message());
    return ec.message();
  }
  return {};
}

}  // namespace hilo

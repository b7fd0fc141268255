// The simulated phone: one id per data folder, controls that persist, and the events the game
// asks of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <filesystem>
#include <regex>

#include "platform/data_file_error.h"
#include "platform/device.h"
#include "simulated/simulated_device.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace hilo {
namespace {

// Two separate data folders act as two phones, which lets a test tell what belongs to a folder
// from what is the same everywhere. The log has no sink but still keeps its lines for the tests to
// read.
class SimulatedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { log.SetSink(nullptr); }
  testing::TempDir a, b;
  Log log;
};

TEST_F(SimulatedDeviceTest, IdIsMadeOncePerDataFolder) {
  // Each temporary device is gone by the end of its statement, so an equal id further down can
  // only have come from the file in the folder.
  std::string first = SimulatedDevice(a.path(), log).AndroidId();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{16}"))) << first;
  EXPECT_EQ(SimulatedDevice(a.path(), log).AndroidId(), first);
  EXPECT_NE(SimulatedDevice(b.path(), log).AndroidId(), first);
  // The id alone signs the player in: nobody but the owner may read it.
  auto perms = std::filesystem::status(a.path() / "device.json").permissions();
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_F(SimulatedDeviceTest, ControlsPersist) {
  {
    // The block ends this device before the next one opens the same folder, so the values checked
    // afterwards must have been read back from disk.
    SimulatedDevice d(a.path(), log);
    EXPECT_EQ(d.NetworkCountryIso(), "us");
    EXPECT_TRUE(d.IsInternetReachable());
    EXPECT_TRUE(d.InstalledPackages().empty());
    d.SetNetworkCountryIso("in");
    d.SetInternetReachable(false);
    d.InstallPackage("com.example.one");
    d.InstallPackage("com.example.two");
    d.RemovePackage("com.example.one");
    d.SetAndroidId("00000000deadbeef");
  }
  SimulatedDevice d(a.path(), log);
  EXPECT_EQ(d.AndroidId(), "00000000deadbeef");
  EXPECT_EQ(d.NetworkCountryIso(), "in");
  EXPECT_FALSE(d.IsInternetReachable());
  EXPECT_FALSE(d.IsPackageInstalled("com.example.one"));
  EXPECT_TRUE(d.IsPackageInstalled("com.example.two"));
  EXPECT_EQ(d.InstalledPackages(), std::vector<std::string>{"com.example.two"});
}

TEST_F(SimulatedDeviceTest, UnreadableStateIsKeptAside) {
  // The temporary stream closes at the end of the statement, so the broken text is on disk before
  // the device reads it.
  std::ofstream(a / "device.json") << "{ broken";
  SimulatedDevice d(a.path(), log);
  EXPECT_EQ(d.AndroidId().size(), 16u);
  EXPECT_TRUE(std::filesystem::exists(a / "device.json.corrupt"));
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ(log.Lines().back().level, LogLevel::Warning);
  // The replacement id was saved as well: another device on this folder gets the same one.
  EXPECT_EQ(SimulatedDevice(a.path(), log).AndroidId(), d.AndroidId());
}

// A file that is there and cannot be read may be fine: the game stops with the reason instead of
// making a new device (and with it a new player), and leaves the file as it is.
TEST_F(SimulatedDeviceTest, AFileOutOfReachStopsWithItsCauseAndIsLeftAsItIs) {
  const std::string id = SimulatedDevice(a.path(), log).AndroidId();
  const auto file = a.path() / "device.json";
  // Each case makes the file unreadable in its own way and can put it back, so that the next case
  // starts from a good file.
  struct Case {
    const char* name;
    std::function<void()> arrange, undo;
  } cases[] = {
      {"no permission", [&] { std::filesystem::permissions(file, std::filesystem::perms::none); },
       [&] { std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write); }},
      {"a folder in its place (an I/O error)",
       [&] {
         // The real file is moved out of the way, and a folder with its name cannot be read as a
         // file.
         std::filesystem::rename(file, a.path() / "kept");
         std::filesystem::create_directory(file);
       },
       [&] {
         // This removal works only if the folder is still empty, so anything written into it would
         // make the test fail here.
         std::filesystem::remove(file);
         std::filesystem::rename(a.path() / "kept", file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "no permission" && ::geteuid() == 0) continue;  // root reads anyway
    c.arrange();
    try {
      SimulatedDevice d(a.path(), log);
      // Reaching this line means the constructor accepted the unreadable file instead of throwing.
      ADD_FAILURE() << "made device " << d.AndroidId();
    } catch (const DataFileError& e) {
      EXPECT_EQ(e.file, file.string());
      EXPECT_FALSE(e.why.empty());
      EXPECT_NE(std::string(e.what()).find(e.why), std::string::npos) << e.what();
    }
    // The file has to be readable again before the id is compared; it must be the original one,
    // with no copy set aside.
    c.undo();
    EXPECT_FALSE(std::filesystem::exists(a.path() / "device.json.corrupt"));
    EXPECT_EQ(SimulatedDevice(a.path(), log).AndroidId(), id);
  }
}

TEST_F(SimulatedDeviceTest, RecordsWhatTheGameAsks) {
  // Built without a data folder, the device has the fixed id checked at the end.
  SimulatedDevice d(log);
  std::vector<std::string> seen;
  int quits = 0;
  // Only kind and text are collected here, which is why the vibration shows an empty text; its
  // length is in the event's number.
  d.onEvent = [&](const DeviceEvent& e) { seen.push_back(DeviceEventKindName(e.kind) + ":" + e.text); };
  d.onQuit = [&] { ++quits; };
  d.ShowToast("Successfully credited 10 Coins.");
  d.ShowToast("long one", true);
  d.Vibrate(250);
  d.OpenStorePage("com.example.app");
  d.OpenUrl("https://example.com/terms");
  d.ComposeEmail("help@example.com", "Subject", "Body");
  d.OpenSettings("wireless");
  EXPECT_FALSE(d.QuitRequested());
  d.Quit();

  EXPECT_EQ(seen, (std::vector<std::string>{"Toast:Successfully credited 10 Coins.", "Toast:long one", "Vibrate:",
                                            "OpenStorePage:com.example.app", "OpenUrl:https://example.com/terms",
                                            "ComposeEmail:help@example.com", "OpenSettings:wireless", "Quit:"}));
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(d.QuitRequested());
  // A copy, so it would stay usable after ClearEvents. The number is 0 for a short toast, 1 for a
  // long one and 250 for the vibration.
  auto events = d.Events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].number, 0);
  EXPECT_EQ(events[1].number, 1);
  EXPECT_EQ(events[2].number, 250);
  EXPECT_EQ(events[5].subject, "Subject");
  EXPECT_EQ(events[5].body, "Body");
  d.ClearEvents();
  EXPECT_TRUE(d.Events().empty());
  EXPECT_EQ(d.AndroidId(), "test-device-0001");
}

}  // namespace
}  // namespace hilo

// The device panel's read-outs: game time, frame and the clocks show what is so, not what was so
// when the panel last moved a clock itself or half a second of its own time ago.
#include <gtest/gtest.h>

#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/core/automation.h"
#include "app/core/game_host.h"
#include "app/gui/device_panel.h"
#include "runtime/runtime.h"
#include "support/harness.h"

namespace hilo {
namespace {

using json = nlohmann::json;

// The panel drawn in an ImGui context of its own, without a window; `seconds` of UI time pass.
class PanelFixture : public ::testing::Test {
 protected:
  PanelFixture() : host(test::DoubleOptions()), automation(host) {
    host.GetLog().SetSink(nullptr);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {1280, 1024};
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    host.Launch();
    PanelContext c;
    c.command = [this](const json& cmd) { return automation.Execute(cmd); };
    c.device = &host.Device();
    c.runtime = &host.GetRuntime();
    panel = std::make_unique<DevicePanel>(std::move(c));
  }
  ~PanelFixture() override {
    panel.reset();
    ImGui::DestroyContext();
  }
  void Draw(double seconds) {
    ImGui::GetIO().DeltaTime = float(seconds);
    ImGui::NewFrame();
    panel->Draw({880, 0}, {400, 1024}, false, [](bool) {}, 1.0);
    ImGui::Render();
  }
  std::string Utc() {
    std::time_t t = automation.Execute({{"cmd", "clock"}}).value("utc", int64_t{0});
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&t));
    return buf;
  }
  std::string Time() {
    char buf[160];
    std::snprintf(buf, sizeof buf, "game time %.1f s   frame %llu", host.GetRuntime().GameTime(),
                  static_cast<unsigned long long>(host.GetRuntime().FrameCount()));
    return buf;
  }

  GameHost host;
  Automation automation;
  std::unique_ptr<DevicePanel> panel;
};

TEST_F(PanelFixture, TheClockReadOutFollowsTheClockWhoeverMovesIt) {
  Draw(0.01);
  EXPECT_EQ(panel->ClockText(), Utc());
  // Moved by a command, not by the panel, and by frames: the next refresh shows it.
  automation.Execute({{"cmd", "clock"}, {"advance", 3600}});
  automation.Execute({{"cmd", "advance"}, {"frames", 120}});
  Draw(0.6);
  EXPECT_EQ(panel->ClockText(), Utc());
  EXPECT_EQ(panel->TimeText(), Time());
}

TEST_F(PanelFixture, APictureDueNowShowsTheFiguresOfItsOwnFrame) {
  Draw(0.01);
  automation.Execute({{"cmd", "advance"}, {"frames", 600}});
  Draw(0.01);  // within the half second: the figures may lag...
  panel->ShowFiguresNow();
  Draw(0.01);  // ...but not in a picture
  EXPECT_EQ(panel->TimeText(), Time());
  EXPECT_EQ(panel->ClockText(), Utc());
}

TEST_F(PanelFixture, TheCountryFieldTakesTheCountryACommandSetsAndKeepsTextNotYetSet) {
  Draw(0.01);
  EXPECT_STREQ(panel->CountryField(), host.Device().NetworkCountryIso().c_str());
  automation.Execute({{"cmd", "device"}, {"country", "in"}});
  Draw(0.01);
  EXPECT_STREQ(panel->CountryField(), "in");
  // Typed, not set: the field keeps it while the phone's country stays as it was.
  std::snprintf(panel->CountryField(), 16, "%s", "gb");
  Draw(0.01);
  EXPECT_STREQ(panel->CountryField(), "gb");
  EXPECT_EQ(host.Device().NetworkCountryIso(), "in");
}

}  // namespace
}  // namespace hilo

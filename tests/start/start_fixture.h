#pragma once
// A game in double mode for the start, no-connection and home screens, with a record of the
// screens opened and helpers to reach each screen the way a player does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/object.h"
#include "simulated/scripted_remote_config.h"
#include "support/harness.h"

namespace hilo::test {

class StartFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }
  void TearDown() override {
    h_.reset();
    if (!layoutCopy_.empty()) std::filesystem::remove_all(layoutCopy_);
  }

  // A fresh game; `homeSettings` edits the home controller's layout settings (null removes one).
  void Make(const nlohmann::json& homeSettings = nlohmann::json::object()) {
    GameOptions o = DoubleOptions();
    if (!homeSettings.empty()) o.layoutsDir = LayoutsWithHomeSettings(homeSettings);
    h_ = std::make_unique<Harness>(o);
    opened.clear();
    h_->Rt().onScreenOpened = [this](const std::string& s) { opened.push_back(s); };
  }

  Harness& H() { return *h_; }
  std::string Probe() const { return h_->ProbeUrl(); }
  void QueueProbe(size_t bytes, long status = 200) { h_->Http().QueueResponse(Probe(), ScriptedHttpClient::Page(bytes, status)); }
  void SetProbe(size_t bytes) { h_->Http().SetResponse(Probe(), ScriptedHttpClient::Page(bytes)); }
  ScriptedRemoteConfig& Remote() { return *dynamic_cast<ScriptedRemoteConfig*>(h_->Host().Svc().remoteConfig); }

  int Opens(const std::string& screen) const {
    int n = 0;
    for (auto& s : opened) n += s == screen;
    return n;
  }

  // Launches and signs in by device; the policy is accepted unless `acceptPolicy` is false.
  void LaunchToHome(bool acceptPolicy = true) {
    if (acceptPolicy) h_->Store().SetInt("PolicyPageCountKey", 1);
    h_->Host().Launch();
    ASSERT_TRUE(h_->ReachScreen("HomeScene"));
    h_->Frames(2);  // the balance refresh and the remote configuration answer
  }

  // Launches with the probe page too small, until the no-connection screen shows.
  void LaunchToNoConnection() {
    SetProbe(100);
    h_->Host().Launch();
    ASSERT_TRUE(h_->ReachScreen("NoConnectionScene"));
    h_->Frames(1);
    SetProbe(6144);
  }

  std::vector<std::string> opened;

 private:
  std::filesystem::path LayoutsWithHomeSettings(const nlohmann::json& edits) {
    if (!layoutCopy_.empty()) std::filesystem::remove_all(layoutCopy_);
    layoutCopy_ = std::filesystem::temp_directory_path() /
                  ("hilo-start-layouts-" + std::to_string(::getpid()) + "-" + std::to_string(++copies_));
    std::filesystem::remove_all(layoutCopy_);
    std::filesystem::copy(DefaultLayoutsDir(), layoutCopy_, std::filesystem::copy_options::recursive);
    auto file = layoutCopy_ / "HomeScene.json";
    nlohmann::json layout = nlohmann::json::parse(std::ifstream(file));
    for (auto& o : layout["objects"])
      if (o.contains("components"))
        for (auto& c : o["components"])
          if (c["type"] == "HomeSceneScript")
            for (auto& [key, value] : edits.items()) {
              if (value.is_null())
                c["settings"].erase(key);
              else
                c["settings"][key] = value;
            }
    std::ofstream(file) << layout.dump(2);
    return layoutCopy_;
  }

  std::unique_ptr<Harness> h_;
  std::filesystem::path layoutCopy_;
  int copies_ = 0;
};

}  // namespace hilo::test

#pragma once
// The simulated device panel beside the phone: what the device is (id, network country, network,
// installed packages, clock), what the game asked of it (toasts, vibration, pages opened), and
// the store page the game opened, shown over the phone. Every control runs the automation command
// that does the same thing, so the panel and scripted runs cannot drift apart.
//
// Later features add their own sections (the ad network: fill, load failure, the ad overlay with
// its countdown; the survey providers) with AddSection, and may draw over the phone with the
// section's `overlay`, which also tells the window that the phone takes no presses meanwhile.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "app/gui/canvas_placement.h"

namespace hilo {

class Runtime;
class SimulatedDevice;
struct FontSet;

struct PanelContext {
  std::function<nlohmann::json(const nlohmann::json&)> command;  // automation: answers with "ok"
  SimulatedDevice* device = nullptr;
  Runtime* runtime = nullptr;
  const FontSet* fonts = nullptr;
  // An overlay's control as drawn this frame (window rectangle: x, y, width, height), by name, so
  // that a scripted walk presses it as it presses the phone's own controls.
  std::function<void(const std::string& name, ImVec4 rect)> drewControl;

  // A control's automation command: its answer, with the error a section shows under its controls
  // ("" when it succeeded; left alone when there is nobody to ask).
  nlohmann::json Run(const nlohmann::json& cmd, std::string& error) const {
    if (!command) return nlohmann::json{{"ok", false}};
    nlohmann::json a = command(cmd);
    error = a.is_object() && a.value("ok", false) ? "" : a.is_object() ? a.value("error", std::string("failed")) : "failed";
    return a;
  }
};

struct PanelSection {
  std::string title;
  std::function<void(PanelContext&)> draw;
  // Draws over the phone canvas; returns true while it covers the phone.
  std::function<bool(PanelContext&, CanvasPlacement, ImDrawList*)> overlay;
};

class DevicePanel {
 public:
  explicit DevicePanel(PanelContext context) : ctx_(std::move(context)) {
    ctx_.drewControl = [this](const std::string& name, ImVec4 rect) { overlayControls_[name] = rect; };
  }
  DevicePanel(const DevicePanel&) = delete;
  DevicePanel& operator=(const DevicePanel&) = delete;

  void AddSection(PanelSection section) { sections_.push_back(std::move(section)); }
  // A device event as it happens (the window forwards SimulatedDevice::onEvent here).
  void Record(const std::string& line);
  void OpenStore(const std::string& target, bool isUrl);
  void CloseStore() { store_.clear(); }
  bool StoreOpen() const { return !store_.empty(); }
  // The e-mail the app asked the phone to compose, shown over the phone like the browser.
  void OpenEmail(const std::string& to, const std::string& subject, const std::string& body);
  bool EmailOpen() const { return emailOpen_; }
  const std::string& StoreTarget() const { return store_; }
  // The back key on the phone's own page over the app (the e-mail draft, then the store page or
  // browser): the page closes, as its way back to the game does. False when none is open.
  bool BackFromPage();

  // The panel window at `pos` with `size`; `background` and `setBackground` are the app's state.
  void Draw(ImVec2 pos, ImVec2 size, bool background, const std::function<void(bool)>& setBackground, double frameMs);
  // The store page (and any section's overlay) over the phone; true while the phone is covered.
  bool DrawOverlays(CanvasPlacement place, const std::function<void()>& backToGame);
  // Where an overlay drew the named control in the last frame; false when it drew none.
  bool LastRect(const std::string& name, ImVec4& rect) const;

  PanelContext& Context() { return ctx_; }
  // The read-outs that change every frame (game time, frame, clocks) are refreshed twice a
  // second; this has the next Draw refresh them, for a picture that must show them as they are.
  void ShowFiguresNow() { statsShownAt_ = -1; }
  const std::string& TimeText() const { return timeText_; }
  const std::string& ClockText() const { return clockText_; }
  char* CountryField() { return country_; }  // the country field as typed into

 private:
  nlohmann::json Run(const nlohmann::json& cmd);
  void DrawDevice();
  void DrawClock();
  void ShowClocks();
  void DrawActivity();
  bool DrawEmail(CanvasPlacement place, const std::function<void()>& backToGame);

  PanelContext ctx_;
  std::vector<PanelSection> sections_;
  std::map<std::string, ImVec4> overlayControls_;
  std::deque<std::string> activity_;
  std::string store_;
  bool storeIsUrl_ = false;
  bool emailOpen_ = false;
  std::string emailTo_, emailSubject_, emailBody_;
  std::string lastError_;
  std::string clockText_;
  std::string serverClockText_;
  std::string tripText_;  // what a backend-clock move did to the app
  bool moveServerClock_ = false;  // the clock section moves the backend's clock
  char country_[16] = "";
  char package_[128] = "";
  int customSeconds_ = 3600;
  bool countryLoaded_ = false;
  std::string countryShown_;  // the phone's country when the field last took it
  double statsShownAt_ = -1;
  std::string frameText_, timeText_;
};

}  // namespace hilo

/*
 * Draws the panel window and the phone pages that lie over the canvas, and turns their controls
 * into automation commands. OpenEmail, OpenStore and Record just store state, which Draw and
 * DrawOverlays show on the following calls, so device events may arrive between drawings. Run
 * sends a control's command and keeps its error for the foot of the panel, while ShowClocks polls
 * without touching that error. DrawOverlays empties the table of overlay controls, the sections'
 * overlays fill it again through the context's drewControl, and LastRect reads it afterwards.
 */
#include "app/gui/device_panel.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "app/gui/canvas_view.h"
#include "platform/device.h"
#include "simulated/simulated_device.h"
#include "runtime/runtime.h"

namespace hilo {

using json = nlohmann::json;

namespace {

const ImVec4 kAccent{1.0f, 0.58f, 0.2f, 1.0f};
const ImVec4 kMuted{0.62f, 0.66f, 0.75f, 1.0f};

// True while the section is unfolded; callers skip their contents otherwise. The header colour is
// popped at once so that it does not reach headers inside the section.
bool Section(const char* title) {
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(0.20f, 0.24f, 0.34f, 1));
  bool open = ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen);
  ImGui::PopStyleColor();
  return open;
}

// A phone app drawn over the phone canvas (the mail app, the store or browser): a full-screen
// light window with a coloured title bar. Returns its draw list; EndPhoneApp closes it.
ImDrawList* BeginPhoneApp(const char* id, CanvasPlacement place, ImU32 barColor, ImFont* titleFont, const char* title) {
  // Positions and sizes on these pages are in the canvas's reference units; times k they become
  // window units, so the page grows and shrinks with the phone.
  const float k = place.scale;
  ImGui::SetNextWindowPos({place.x, place.y});
  ImGui::SetNextWindowSize({place.w, place.h});
  // Two colours and one style variable stay pushed until EndPhoneApp, so the page's widgets
  // inherit them.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.97f, 0.97f, 0.98f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.12f, 0.12f, 0.14f, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled({place.x, place.y}, {place.x + place.w, place.y + 180 * k}, barColor);
  dl->AddText(titleFont, 60 * k, {place.x + 50 * k, place.y + 60 * k}, IM_COL32(255, 255, 255, 255), title);
  return dl;
}

// Pops exactly what BeginPhoneApp pushed, so a caller must have popped its own styles by now.
void EndPhoneApp() {
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
}
}  // namespace

// The command's answer must be a JSON object, as value() throws on other kinds. A success wipes
// the error of an earlier control; with no command to call, the refusal is returned and the error
// line is left alone.
json DevicePanel::Run(const json& cmd) {
  if (!ctx_.command) return {{"ok", false}, {"error", "no automation in this window"}};
  json answer = ctx_.command(cmd);
  if (!answer.value("ok", false)) lastError_ = answer.value("error", "failed");
  else lastError_.clear();
  return answer;
}

// Newest first: the 41st line pushes the oldest out at the back.
void DevicePanel::Record(const std::string& line) {
  activity_.push_front(line);
  while (activity_.size() > 40) activity_.pop_back();
}

// A draft already open is replaced. While a store page is open the draft waits undrawn, because
// DrawOverlays gives the store page precedence.
void DevicePanel::OpenEmail(const std::string& to, const std::string& subject, const std::string& body) {
  emailOpen_ = true;
  emailTo_ = to;
  emailSubject_ = subject;
  emailBody_ = body;
}

// True also in the frame that closes the draft, since it was still drawn over the phone. "Send"
// delivers nothing: it adds a line to the activity list and closes the page.
bool DevicePanel::DrawEmail(CanvasPlacement place, const std::function<void()>& backToGame) {
  if (!emailOpen_) return false;
  // The phone's mail app with the draft the game composed; sending is the player's choice.
  const float k = place.scale;
  // Pick supplies a font for the scaled size, and AddText is then told the exact size to draw at;
  // without a font set ImGui's current font serves.
  ImFont* title = ctx_.fonts ? ctx_.fonts->Pick(60 * k) : ImGui::GetFont();
  ImFont* body = ctx_.fonts ? ctx_.fonts->Pick(40 * k) : ImGui::GetFont();
  ImDrawList* dl = BeginPhoneApp("Mail", place, IM_COL32(40, 110, 220, 255), title, "New message");
  // One header row, with y in reference units: field(230, ...) puts its text at 230 and its rule
  // at 300, leaving 30 before the next row at 330.
  const auto field = [&](float y, const char* label, const std::string& value) {
    dl->AddText(body, 40 * k, {place.x + 50 * k, place.y + y * k}, IM_COL32(110, 110, 120, 255), label);
    dl->AddText(body, 40 * k, {place.x + 250 * k, place.y + y * k}, IM_COL32(25, 25, 30, 255), value.empty() ? "(none)" : value.c_str(),
                nullptr);
    dl->AddLine({place.x + 50 * k, place.y + (y + 70) * k}, {place.x + 1030 * k, place.y + (y + 70) * k}, IM_COL32(210, 210, 215, 255),
                2 * k);
  };
  field(230, "To", emailTo_);
  field(330, "Subject", emailSubject_);
  dl->AddText(body, 40 * k, {place.x + 50 * k, place.y + 450 * k}, IM_COL32(25, 25, 30, 255),
              emailBody_.empty() ? "(no text yet)" : emailBody_.c_str(), nullptr, 980 * k);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 36 * k);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  ImGui::SetCursorScreenPos({place.x + 60 * k, place.y + 1500 * k});
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.16f, 0.43f, 0.86f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.25f, 0.52f, 0.95f, 1));
  // Acted on after EndPhoneApp, so that backToGame runs with ImGui's window and style stacks
  // balanced.
  bool close = false;
  if (ImGui::Button("Send", {960 * k, 130 * k})) {
    Record("E-mail sent to " + emailTo_);
    close = true;
  }
  ImGui::PopStyleColor(2);
  ImGui::SetCursorScreenPos({place.x + 60 * k, place.y + 1680 * k});
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.55f, 0.55f, 0.6f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.65f, 0.65f, 0.7f, 1));
  if (ImGui::Button("Discard and go back to the game", {960 * k, 130 * k})) close = true;
  // Three colours: this button's two and the white text pushed before the first button.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  EndPhoneApp();
  if (close) {
    emailOpen_ = false;
    backToGame();
  }
  return true;
}

// Closes at most one page a call. Unlike the pages' own buttons it does not call backToGame; the
// true result tells the caller that a page took the key.
bool DevicePanel::BackFromPage() {
  if (emailOpen_) emailOpen_ = false;
  else if (!store_.empty()) store_.clear();
  else return false;
  Record("Back to the game");
  return true;
}

// An empty target amounts to no page, because StoreOpen and DrawOverlays test the string itself.
void DevicePanel::OpenStore(const std::string& target, bool isUrl) {
  store_ = target;
  storeIsUrl_ = isUrl;
}

// Runs once a frame inside an ImGui frame. Controls act as they are drawn, so what they change may
// show in the same frame further down or in the next one.
void DevicePanel::Draw(ImVec2 pos, ImVec2 size, bool background, const std::function<void(bool)>& setBackground, double frameMs) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::Begin("Device", nullptr,
               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
  // The figures that change every frame are shown twice a second: a panel that changes every
  // frame is a window that is drawn again every frame.
  if (ImGui::GetTime() - statsShownAt_ >= 0.5 || statsShownAt_ < 0) {
    // Figures shown at 10.0 s stay until the first frame at or after 10.5 s; the -1 set by
    // ShowFiguresNow forces a refresh on the next call.
    statsShownAt_ = ImGui::GetTime();
    char buf[160];
    std::snprintf(buf, sizeof buf, "%5.1f ms", frameMs);
    frameText_ = buf;
    if (ctx_.runtime) {
      std::snprintf(buf, sizeof buf, "game time %.1f s   frame %llu", ctx_.runtime->GameTime(),
                    static_cast<unsigned long long>(ctx_.runtime->FrameCount()));
      timeText_ = buf;
    }
    // Sends a command, so it shares the half-second pace instead of running with each frame.
    ShowClocks();
  }
  ImGui::TextColored(kAccent, "SIMULATED DEVICE");
  ImGui::SameLine(ImGui::GetContentRegionAvail().x - 90);
  ImGui::TextColored(kMuted, "%s", frameText_.c_str());
  if (ctx_.runtime) {
    ImGui::Text("Screen  %s", ctx_.runtime->CurrentScreenName().c_str());
    ImGui::TextColored(kMuted, "%s", timeText_.c_str());
  }

  if (Section("App")) {
    if (ImGui::Button(background ? "Return to the app" : "Send to background", ImVec2(170, 0))) setBackground(!background);
    ImGui::SameLine();
    // The Escape key itself, so both do the same: the phone's page over the app closes first,
    // and the back key reaches only an app in front.
    ImGui::BeginDisabled(background && !StoreOpen());
    if (ImGui::Button("Back key", ImVec2(90, 0))) {
      // The key goes through SDL's queue and is handled when events are next polled. SDL_PushEvent
      // copies the event, so the same struct then serves for the release, without which the key
      // would seem held down.
      SDL_Event e{};
      e.type = SDL_KEYDOWN;
      e.key.state = SDL_PRESSED;
      e.key.keysym.sym = SDLK_ESCAPE;
      e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
      SDL_PushEvent(&e);
      e.type = SDL_KEYUP;
      e.key.state = SDL_RELEASED;
      SDL_PushEvent(&e);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Quit", ImVec2(-1, 0))) Run({{"cmd", "quit"}});
    if (background) ImGui::TextColored(kAccent, "In the background: no frames run.");
  }
  // DrawDevice dereferences the device without a test of its own; this is its guard.
  if (ctx_.device) DrawDevice();
  DrawClock();
  // Sections appear in the order they were added. One that has just an overlay gets no header,
  // because `draw` is tested before Section is called.
  for (PanelSection& s : sections_)
    if (s.draw && Section(s.title.c_str())) s.draw(ctx_);
  DrawActivity();
  // Stays on screen until another command sent through Run succeeds or fails with a new error.
  if (!lastError_.empty()) {
    ImGui::Separator();
    ImGui::TextColored(ImVec4(1, 0.4f, 0.4f, 1), "%s", lastError_.c_str());
  }
  ImGui::End();
}

void DevicePanel::DrawDevice() {
  SimulatedDevice& d = *ctx_.device;
  if (!Section("Device")) return;
  ImGui::TextColored(kMuted, "Device id");
  ImGui::SameLine(110);
  ImGui::TextUnformatted(d.AndroidId().c_str());

  // The phone's country whenever it changes (here or by a command); text typed and not yet set
  // stays until then.
  if (!countryLoaded_ || d.NetworkCountryIso() != countryShown_) {
    // The whole value is remembered even if the 16-byte field cuts it to 15 characters. Comparing
    // the device with the field instead would overwrite the player's typing on the next frame.
    countryShown_ = d.NetworkCountryIso();
    std::snprintf(country_, sizeof country_, "%s", countryShown_.c_str());
    countryLoaded_ = true;
  }
  ImGui::TextColored(kMuted, "Network country");
  ImGui::SameLine(140);
  ImGui::SetNextItemWidth(70);
  // True on Enter alone, so half-typed text sends no command.
  bool enter = ImGui::InputText("##country", country_, sizeof country_, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  if (ImGui::Button("Set##country") || enter) Run({{"cmd", "device"}, {"country", std::string(country_)}});
  ImGui::SameLine();
  ImGui::TextColored(kMuted, "(empty: no SIM)");

  // Read afresh each frame and changed through the command, so a refused change puts the tick back
  // on the next drawing.
  bool network = d.IsInternetReachable();
  if (ImGui::Checkbox("Network on", &network)) Run({{"cmd", "device"}, {"network", network}});

  ImGui::TextColored(kMuted, "Installed packages");
  // `auto` makes a copy here even if a reference is returned, so a "remove" pressed in the loop
  // cannot invalidate the iteration.
  auto packages = d.InstalledPackages();
  if (packages.empty()) ImGui::TextColored(kMuted, "  none");
  for (const std::string& p : packages) {
    // All these buttons have the same label; the package name in the ID keeps ImGui from treating
    // them as one.
    ImGui::PushID(p.c_str());
    if (ImGui::SmallButton("remove")) Run({{"cmd", "device"}, {"remove", p}});
    ImGui::SameLine();
    ImGui::TextUnformatted(p.c_str());
    ImGui::PopID();
  }
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 60);
  bool add = ImGui::InputTextWithHint("##package", "com.example.app", package_, sizeof package_, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  // The button stands first in the condition so that it is drawn even when Enter was pressed or
  // the field is empty; an empty field sends nothing.
  if ((ImGui::Button("Add", ImVec2(-1, 0)) || add) && package_[0]) {
    Run({{"cmd", "device"}, {"install", std::string(package_)}});
    package_[0] = 0;
  }
}

void DevicePanel::DrawClock() {
  if (!Section("Clock")) return;
  // The phone's clock, or the backend's: the timed rewards follow only the backend's.
  if (ImGui::RadioButton("Phone", !moveServerClock_)) moveServerClock_ = false;
  ImGui::SameLine();
  if (ImGui::RadioButton("Backend", moveServerClock_)) moveServerClock_ = true;
  // "+1 hour" sends {cmd: clock, advance: 3600} for the phone, and {cmd: clock, server: 3600,
  // trip: true} for the backend.
  auto move = [&](int64_t seconds) {
    // A refusal stays in the panel's error line; the read-outs show the clocks as they are.
    json cmd = {{"cmd", "clock"}, {moveServerClock_ ? "server" : "advance", seconds}};
    // The app shows a backend move when it comes back to the front: it goes away and back.
    if (moveServerClock_) cmd["trip"] = true;
    const json a = Run(cmd);
    if (a.value("ok", false)) {
      // Read back at once, so the new time does not wait for the next half-second refresh.
      ShowClocks();
      // A phone move clears the note. After a backend move the answer's "trip" says whether the
      // round trip took place; a refused move leaves the earlier note standing.
      tripText_ = !moveServerClock_ ? ""
                  : a.value("trip", false) ? "The app went to the background and came back to show it"
                                           : "The app shows it when it comes back to the front";
    }
  };
  if (ImGui::Button("+1 min")) move(60);
  ImGui::SameLine();
  if (ImGui::Button("+1 hour")) move(3600);
  ImGui::SameLine();
  if (ImGui::Button("+1 day")) move(86400);
  ImGui::SetNextItemWidth(120);
  // The step buttons change the value by 60, or by 3600 with Ctrl held. A negative number can be
  // typed and is sent as it is.
  ImGui::InputInt("##secs", &customSeconds_, 60, 3600);
  ImGui::SameLine();
  if (ImGui::Button("Move by seconds")) move(customSeconds_);
  if (!clockText_.empty()) ImGui::TextColored(kMuted, "Device clock %s", clockText_.c_str());
  if (!serverClockText_.empty()) ImGui::TextColored(kMuted, "%s", serverClockText_.c_str());
  if (!tripText_.empty()) ImGui::TextWrapped("%s", tripText_.c_str());
}

void DevicePanel::ShowClocks() {
  // Asked of the automation as it is, with nothing to move: the clocks move with the frames and
  // with commands from elsewhere (a walk, the offers), so the last move's answer goes stale.
  if (!ctx_.command) return;
  // Calls the command directly, not through Run: a successful poll there would wipe the error left
  // by the player's last control within half a second.
  const json a = ctx_.command({{"cmd", "clock"}});
  if (!a.value("ok", false)) return;
  // gmtime may return shared static storage, so the result is formatted straight away.
  std::time_t t = a.value("utc", int64_t{0});
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&t));
  clockText_ = buf;
  // An offset of 3600 reads "Backend clock moved +3600 s"; at 0 the text is empty and DrawClock
  // leaves the line out.
  const int64_t off = a.value("server", int64_t{0});
  std::snprintf(buf, sizeof buf, "Backend clock moved %+lld s", static_cast<long long>(off));
  serverClockText_ = off ? buf : "";
}

// Shows the page now open, then the lines kept by Record, newest at the top.
void DevicePanel::DrawActivity() {
  if (!Section("What the app asked")) return;
  if (StoreOpen()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
    ImGui::TextWrapped("%s open: %s", storeIsUrl_ ? "Link" : "Store page", store_.c_str());
    ImGui::PopStyleColor();
  }
  if (activity_.empty()) ImGui::TextColored(kMuted, "nothing yet (toasts, vibration, pages opened)");
  // The rest of the panel, and never less than a few lines: in a short window the panel scrolls
  // down to it, and a list as high as the space left would be one line there.
  const float lines = 8 * ImGui::GetTextLineHeightWithSpacing();
  ImGui::BeginChild("activity", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, lines)), false);
  for (const std::string& line : activity_) ImGui::TextWrapped("%s", line.c_str());
  // ImGui wants EndChild after BeginChild whatever that returned, so its result is not tested.
  ImGui::EndChild();
}

// Holds what the latest DrawOverlays call gathered; `rect` is left untouched when the name is not
// found.
bool DevicePanel::LastRect(const std::string& name, ImVec4& rect) const {
  auto it = overlayControls_.find(name);
  if (it == overlayControls_.end()) return false;
  rect = it->second;
  return true;
}

bool DevicePanel::DrawOverlays(CanvasPlacement place, const std::function<void()>& backToGame) {
  // Must come before the overlays run, since they report their controls while drawing; a control
  // that is no longer drawn thereby drops out.
  overlayControls_.clear();
  bool covered = false;
  // The foreground list is painted above ImGui's windows, so a section's overlay also lies over
  // the mail and store pages.
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  // The loop goes on after one overlay covers the phone, so the others still draw and report their
  // controls.
  for (PanelSection& s : sections_)
    if (s.overlay && s.overlay(ctx_, place, fg)) covered = true;
  // DrawEmail stands first because || would otherwise skip it, and the draft would vanish whenever
  // an overlay covers the phone.
  if (store_.empty()) return DrawEmail(place, backToGame) || covered;

  // The store app over the phone, as the phone would show it.
  const float k = place.scale;
  ImFont* title = ctx_.fonts ? ctx_.fonts->Pick(60 * k) : ImGui::GetFont();
  ImDrawList* dl = BeginPhoneApp("Store", place, IM_COL32(1, 135, 95, 255), title, storeIsUrl_ ? "Browser" : "App Store");
  // The app's card.
  dl->AddRectFilled({place.x + 60 * k, place.y + 260 * k}, {place.x + 300 * k, place.y + 500 * k}, IM_COL32(255, 140, 50, 255), 40 * k);
  ImFont* body = ctx_.fonts ? ctx_.fonts->Pick(44 * k) : ImGui::GetFont();
  dl->AddText(body, 44 * k, {place.x + 340 * k, place.y + 300 * k}, IM_COL32(30, 30, 35, 255), storeIsUrl_ ? "Web page" : "App");
  dl->AddText(body, 36 * k, {place.x + 340 * k, place.y + 370 * k}, IM_COL32(90, 90, 100, 255), store_.c_str(), nullptr, 660 * k);
  // A link to a store page ("...details?id=<package>", as the install offers open) installs too.
  std::string package = store_;
  // A target that is not a link is taken whole as the package name; a link must yield one or the
  // name stays empty.
  if (storeIsUrl_) {
    const size_t id = store_.find("details?id=");
    package.clear();
    if (id != std::string::npos) {
      // 11 is the length of "details?id=". From "details?id=com.example.app&x=1" this takes
      // "com.example.app"; without an '&' the name runs to the end.
      const size_t start = id + 11, end = store_.find('&', start);
      package = store_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
  }
  // With no device attached the package counts as not installed.
  const bool installed = !package.empty() && ctx_.device && ctx_.device->IsPackageInstalled(package);

  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 36 * k);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  // An ordinary web page has no package, so it gets no install button and just the way back.
  if (!package.empty()) {
    ImGui::SetCursorScreenPos({place.x + 60 * k, place.y + 600 * k});
    ImGui::PushStyleColor(ImGuiCol_Button, installed ? ImVec4(0.55f, 0.6f, 0.6f, 1) : ImVec4(0.0f, 0.53f, 0.37f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.0f, 0.62f, 0.44f, 1));
    // The button is drawn in both states, but a press on "Installed" does nothing. The label
    // follows the device on a later frame, once the command has taken effect.
    if (ImGui::Button(installed ? "Installed" : "Install this app", {960 * k, 130 * k}) && !installed && ctx_.command)
      Run({{"cmd", "device"}, {"install", package}});
    ImGui::PopStyleColor(2);
  }
  ImGui::SetCursorScreenPos({place.x + 60 * k, place.y + 780 * k});
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1.0f, 0.55f, 0.15f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.65f, 0.3f, 1));
  if (ImGui::Button("Back to the game", {960 * k, 130 * k})) {
    // The page's text is already in the draw list, so clearing the target here does not disturb
    // this frame; the pops and EndPhoneApp below must still run.
    store_.clear();
    backToGame();
  }
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  EndPhoneApp();
  // As with the draft, the frame in which the page closes still counts as covered.
  return true;
}

}  // namespace hilo

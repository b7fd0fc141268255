/*
 * Draws the simulated ad network twice over: as a section of controls in the device panel, and as
 * the ads themselves on top of the phone's canvas. Both read the network's state through the ads
 * command on each draw and send changes back as commands, so what is kept here is little more than
 * the figures under edit and the last error. The section and the overlay share one AdsPanelState.
 * A full-screen ad takes precedence over a native card, and both let the player install the same
 * advertised app.
 */
#include "app/gui/ads_panel.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

#include "app/gui/canvas_view.h"
#include "runtime/object.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"
#include "simulated/simulated_device.h"

namespace hilo {

using json = nlohmann::json;

namespace {

const ImVec4 kMuted{0.62f, 0.66f, 0.75f, 1.0f};

// Kept between frames because the ImGui inputs write through pointers into it. In fillRate, index
// 0 is the interstitial and 1 the rewarded video, the order of the kinds array in DrawSection.
struct AdsPanelState {
  float loadSeconds = 2;
  float adSeconds = 15;
  float fillRate[2] = {1, 1};
  int editing = 0;  // the figure being edited: 1 load time, 2 ad length, 3 and 4 the fill rates
  std::string error;
};

// Sends one control's change and hands st.error to Run for its outcome. The command is taken by
// value so that its name can be added. Callers ignore the answer: the new figures arrive with the
// next State call.
json Ask(PanelContext& ctx, json cmd, AdsPanelState& st) {
  if (!ctx.command) return json::object();
  cmd["cmd"] = "ads";
  json answer = ctx.Run(cmd, st.error);
  return answer.is_object() ? answer : json::object();
}

// The network's state, as a read-out: leaves the last control's error alone.
json State(PanelContext& ctx) {
  // With no command runner, or an answer that is not an object, the result is an empty object, in
  // which "ok" reads as false. Callers therefore need one test only.
  if (!ctx.command) return json::object();
  json answer = ctx.command({{"cmd", "ads"}});
  return answer.is_object() ? answer : json::object();
}

// Any kind other than "rewarded" is titled as an interstitial.
const char* KindTitle(const std::string& kind) { return kind == "rewarded" ? "Rewarded video" : "Interstitial"; }

// The app the simulated ads advertise, and its package on the phone.
constexpr const char* kAdvertisedApp = "Puzzle Garden";
// The installed check and the install command must name the same package, or the button would not
// turn to "Installed" after a press.
constexpr const char* kAdvertisedPackage = "com.example.puzzlegarden";

// Without a device this is false, so the ads offer "Install".
bool AdvertisedAppInstalled(const PanelContext& ctx) {
  return ctx.device && ctx.device->IsPackageInstalled(kAdvertisedPackage);
}

// Centres by the measured size: in a box from x 100 to 300, text 80 wide starts at (100 + 300 -
// 80) / 2 = 160. FLT_MAX and 0 switch off the width limit and wrapping.
void CentredText(ImDrawList* dl, ImFont* font, float size, ImVec2 a, ImVec2 b, const char* text) {
  const ImVec2 t = font->CalcTextSizeA(size, FLT_MAX, 0, text);
  dl->AddText(font, size, {(a.x + b.x - t.x) / 2, (a.y + b.y - t.y) / 2}, IM_COL32(255, 255, 255, 255), text);
}

// The ad's install button over the rectangle [a, b] that the card draws it in: a press installs
// the advertised app on the phone, as the store page's install does.
void InstallButton(PanelContext& ctx, const char* name, ImVec2 a, ImVec2 b) {
  // The button draws nothing itself, so the caller paints its look first. It needs a current ImGui
  // window that covers the rectangle.
  ImGui::SetCursorScreenPos(a);
  const ImVec2 size{b.x - a.x, b.y - a.y};
  // InvisibleButton stands first in the condition so that it is submitted on each draw, even with
  // the app installed; a press then does nothing.
  if (ImGui::InvisibleButton(name, size) && !AdvertisedAppInstalled(ctx) && ctx.command)
    ctx.command({{"cmd", "device"}, {"install", kAdvertisedPackage}});
  // Reported on each draw, pressed or not, as x, y, width and height rather than two corners.
  if (ctx.drewControl) ctx.drewControl(name, {a.x, a.y, size.x, size.y});
}

// The state is read once at the top, so a change sent by a control further down shows on the next
// draw.
void DrawSection(PanelContext& ctx, AdsPanelState& st) {
  json s = State(ctx);
  if (!s.value("ok", false)) {
    ImGui::TextColored(kMuted, "no ad network in this window");
    return;
  }
  // The network's own figures, but for the one being edited: a value it clamped, or one a
  // command set, shows as the network has it.
  if (st.editing != 1) st.loadSeconds = s["loadSeconds"].get<float>();
  if (st.editing != 2) st.adSeconds = s["adSeconds"].get<float>();
  if (st.editing != 3) st.fillRate[0] = s["fillRate"]["interstitial"].get<float>();
  if (st.editing != 4) st.fillRate[1] = s["fillRate"]["rewarded"].get<float>();
  // Collected afresh from the active items and stored after the last input, so the tests above see
  // the control that was active on the previous draw. Without them the network's figure would
  // overwrite a number while it is being typed.
  int editing = 0;
  ImGui::Text("%s", s["initialized"].get<bool>() ? "initialised" : "not initialised");
  const char* kinds[2] = {"interstitial", "rewarded"};
  for (int i = 0; i < 2; ++i) {
    // Both rows use the labels "fill" and "##rate"; the pushed index keeps their ImGui ids apart.
    ImGui::PushID(i);
    bool fill = s["fill"][kinds[i]].get<bool>();
    // The checkbox flips this local copy and the command carries the new value, for example
    // {"fill": {"rewarded": false}}. The next draw reads the network's own value again.
    if (ImGui::Checkbox("fill", &fill)) Ask(ctx, {{"fill", {{kinds[i], fill}}}}, st);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(90);
    if (ImGui::SliderFloat("##rate", &st.fillRate[i], 0, 1, "%.2f")) Ask(ctx, {{"fillRate", {{kinds[i], st.fillRate[i]}}}}, st);
    // IsItemActive asks about the item submitted last, so it must directly follow the slider. The
    // interstitial row gives 3 and the rewarded row 4, matching the tests above.
    if (ImGui::IsItemActive()) editing = 3 + i;
    ImGui::SameLine();
    const bool loaded = s["loaded"][kinds[i]].get<bool>(), loading = s["loading"][kinds[i]].get<bool>();
    ImGui::Text("%s: %s", kinds[i], loaded ? "loaded" : loading ? "loading" : "none");
    ImGui::PopID();
  }
  ImGui::SetNextItemWidth(120);
  if (ImGui::InputFloat("load time (s)", &st.loadSeconds, 0.5f, 2.0f, "%.1f")) Ask(ctx, {{"loadSeconds", st.loadSeconds}}, st);
  if (ImGui::IsItemActive()) editing = 1;
  ImGui::SetNextItemWidth(120);
  if (ImGui::InputFloat("ad length (s)", &st.adSeconds, 1.0f, 5.0f, "%.1f")) Ask(ctx, {{"adSeconds", st.adSeconds}}, st);
  if (ImGui::IsItemActive()) editing = 2;
  st.editing = editing;
  // The playing field is null when no ad runs. It must be tested before its kind and remaining
  // time are read below.
  const bool playing = !s["playing"].is_null();
  ImGui::BeginDisabled(!playing);
  if (ImGui::Button("Finish now")) Ask(ctx, {{"finish", true}}, st);
  ImGui::SameLine();
  if (ImGui::Button("Close now")) Ask(ctx, {{"close", true}}, st);
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button(s["failNextLoad"].get<bool>() ? "Next load fails" : "Fail next load")) Ask(ctx, {{"failNextLoad", true}}, st);
  // Rounding up shows 4.2 seconds as 5, so 0 appears only when no time is left.
  if (playing)
    ImGui::Text("playing: %s, %.0f s left", KindTitle(s["playing"]["kind"].get<std::string>()),
                std::ceil(s["playing"]["remaining"].get<double>()));
  if (!s["native"].get<std::string>().empty()) ImGui::Text("native ad in %s", s["native"].get<std::string>().c_str());
  if (!st.error.empty()) ImGui::TextColored(ImVec4(1, 0.4f, 0.4f, 1), "%s", st.error.c_str());
  ImGui::TextColored(kMuted, "events sent (newest first)");
  const json& events = s["events"];
  ImGui::BeginChild("ad events", ImVec2(0, 130), true);
  // Counts back from the end of the list and stops at 40 entries: with 50 events it shows index 49
  // first and index 10 last.
  for (size_t n = 0; n < events.size() && n < 40; ++n) ImGui::TextUnformatted(events[events.size() - 1 - n].get<std::string>().c_str());
  ImGui::EndChild();
}

// An object's rectangle on the canvas: its own placed inside its parents'.
bool CanvasRect(Object& o, Rect& out) {
  // Adds up the offsets of the parents: an object at x 30 in a parent at 100, itself in a root at
  // 0, lands at 130. Width and height stay the object's own.
  Rect r = o.GetRect();
  for (Object* p = o.Parent(); p; p = p->Parent()) {
    const Rect pr = p->GetRect();
    r.x += pr.x;
    r.y += pr.y;
  }
  out = r;
  // An empty rectangle gives false, and the caller then draws nothing, though out has been
  // written.
  return r.w > 0 && r.h > 0;
}

// Draws the native card over the object named by holder. The object is looked up on each draw, so
// the card follows the current screen and vanishes when the holder is absent or inactive.
void DrawNative(PanelContext& ctx, const std::string& holder, CanvasPlacement place, ImDrawList* dl) {
  if (!ctx.runtime || !ctx.runtime->CurrentScreen()) return;
  Object* o = ctx.runtime->CurrentScreen()->Find(holder);
  Rect r;
  if (!o || !o->ActiveInHierarchy() || !CanvasRect(*o, r)) return;
  const float k = place.scale;
  // Canvas units become window pixels: with place.x 50 and scale 0.5, a holder at x 100 and 600
  // wide spans 100 to 400.
  const ImVec2 a{place.x + r.x * k, place.y + r.y * k}, b{a.x + r.w * k, a.y + r.h * k};
  dl->AddRectFilled(a, b, IM_COL32(250, 250, 252, 255), 20 * k);
  // The icon is a square with a margin of 20 units: for a holder 200 high it runs from 20 to 180
  // both ways. The text then starts at 210.
  dl->AddRectFilled({a.x + 20 * k, a.y + 20 * k}, {a.x + (20 + r.h - 40) * k, b.y - 20 * k}, IM_COL32(60, 140, 230, 255), 16 * k);
  ImFont* f = ctx.fonts ? ctx.fonts->Pick(34 * k) : ImGui::GetFont();
  const float tx = a.x + (r.h + 10) * k;
  dl->AddText(f, 30 * k, {tx, a.y + 22 * k}, IM_COL32(130, 130, 140, 255), "Sponsored");
  dl->AddText(f, 40 * k, {tx, a.y + 62 * k}, IM_COL32(30, 30, 40, 255), (std::string(kAdvertisedApp) + " - free to play").c_str());
  const bool installed = AdvertisedAppInstalled(ctx);
  // The button is 200 by 60 units, set 20 units in from the card's right and bottom edges.
  const ImVec2 ca{b.x - 220 * k, b.y - 80 * k}, cb{b.x - 20 * k, b.y - 20 * k};
  dl->AddRectFilled(ca, cb, installed ? IM_COL32(140, 150, 150, 255) : IM_COL32(1, 135, 95, 255), 30 * k);
  CentredText(dl, f, 34 * k, ca, cb, installed ? "Installed" : "Install");
  // The card is drawn over everything; the press is taken by a small window of its own, while
  // the app is in front (in the background the phone takes no presses).
  if (ctx.runtime->Paused()) return;
  ImGui::SetNextWindowPos(ca);
  ImGui::SetNextWindowSize({cb.x - ca.x, cb.y - ca.y});
  // Without padding the whole of this small window, which is exactly as large as the button, can
  // take the press.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::Begin("Native ad", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
  InstallButton(ctx, "Native_Ad_Install_Button", ca, cb);
  ImGui::End();
  ImGui::PopStyleVar();
}

// Covers the canvas with an opaque window of its own, so presses land on the ad and not on what
// lies below. Positions are canvas units from the top left, scaled by k.
bool DrawPlaying(PanelContext& ctx, const json& playing, CanvasPlacement place, AdsPanelState& st) {
  const float k = place.scale;
  const std::string kind = playing["kind"].get<std::string>();
  const double remaining = playing["remaining"].get<double>();
  ImGui::SetNextWindowPos({place.x, place.y});
  ImGui::SetNextWindowSize({place.w, place.h});
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.06f, 0.06f, 0.09f, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("Playing ad", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* big = ctx.fonts ? ctx.fonts->Pick(64 * k) : ImGui::GetFont();
  ImFont* body = ctx.fonts ? ctx.fonts->Pick(40 * k) : ImGui::GetFont();
  // The advertised app's card.
  const ImVec2 c0{place.x + 90 * k, place.y + 420 * k}, c1{place.x + 990 * k, place.y + 1340 * k};
  dl->AddRectFilledMultiColor(c0, c1, IM_COL32(60, 140, 230, 255), IM_COL32(120, 80, 220, 255), IM_COL32(230, 90, 150, 255),
                              IM_COL32(250, 170, 60, 255));
  dl->AddText(body, 36 * k, {place.x + 60 * k, place.y + 80 * k}, IM_COL32(200, 200, 210, 255), "Ad");
  dl->AddText(big, 64 * k, {c0.x + 60 * k, c0.y + 80 * k}, IM_COL32(255, 255, 255, 255), KindTitle(kind));
  dl->AddText(body, 44 * k, {c0.x + 60 * k, c0.y + 200 * k}, IM_COL32(255, 255, 255, 235), kAdvertisedApp);
  dl->AddText(body, 36 * k, {c0.x + 60 * k, c0.y + 270 * k}, IM_COL32(255, 255, 255, 210), "Grow your garden, one tile at a time.");
  const bool installed = AdvertisedAppInstalled(ctx);
  const ImVec2 ia{c0.x + 60 * k, c1.y - 200 * k}, ib{c1.x - 60 * k, c1.y - 70 * k};
  dl->AddRectFilled(ia, ib, installed ? IM_COL32(140, 150, 150, 255) : IM_COL32(1, 135, 95, 255), 40 * k);
  CentredText(dl, big, 56 * k, ia, ib, installed ? "Installed" : "Install");
  // Uses the corners of the rectangle painted just above, so the area that takes the press and the
  // visible button must change together.
  InstallButton(ctx, "Ad_Install_Button", ia, ib);
  // The countdown.
  const std::string count = (kind == "rewarded" ? "Reward in " : "Ends in ") + std::to_string(static_cast<int>(std::ceil(remaining))) + " s";
  dl->AddText(body, 44 * k, {place.x + 90 * k, place.y + 1420 * k}, IM_COL32(255, 255, 255, 255), count.c_str());
  // The share already played: with 6 of 15 seconds left it is 1 - 6/15 = 0.6, and the bar ends at
  // 90 + 540 = 630 units. A length of 0 counts as fully played, which avoids dividing by zero.
  const float progress = playing["length"].get<double>() > 0
                             ? 1.0f - static_cast<float>(remaining / playing["length"].get<double>())
                             : 1.0f;
  dl->AddRectFilled({place.x + 90 * k, place.y + 1500 * k}, {place.x + 990 * k, place.y + 1520 * k}, IM_COL32(70, 70, 80, 255), 10 * k);
  dl->AddRectFilled({place.x + 90 * k, place.y + 1500 * k}, {place.x + (90 + 900 * progress) * k, place.y + 1520 * k},
                    IM_COL32(250, 170, 60, 255), 10 * k);
  if (kind == "rewarded")
    dl->AddText(body, 34 * k, {place.x + 90 * k, place.y + 1560 * k}, IM_COL32(190, 190, 200, 255),
                "Closing before the end gives no reward.");
  // The close button, top right.
  ImGui::SetCursorScreenPos({place.x + place.w - 170 * k, place.y + 50 * k});
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 50 * k);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.25f, 0.25f, 0.3f, 1));
  // Sends the same command as "Close now" in the panel. The text after ## is part of the id and is
  // not shown.
  if (ImGui::Button("X##closead", {110 * k, 110 * k})) Ask(ctx, {{"close", true}}, st);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::End();
  // Undoes the rounding and background pushed before Begin; the close button's own two styles were
  // popped inside the window.
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return true;
}

}  // namespace

// Both callbacks hold the shared state, which lives as long as either of them. The overlay returns
// true only while an ad covers the phone; a native card, drawn into the given foreground list,
// returns false.
PanelSection MakeAdsPanelSection() {
  auto st = std::make_shared<AdsPanelState>();
  PanelSection section;
  section.title = "Ads";
  section.draw = [st](PanelContext& ctx) { DrawSection(ctx, *st); };
  section.overlay = [st](PanelContext& ctx, CanvasPlacement place, ImDrawList* fg) {
    json s = State(ctx);
    if (!s.value("ok", false)) return false;
    // A playing ad covers the whole phone, native cards too.
    if (s["playing"].is_null()) {
      // An empty holder name means that no native ad is showing.
      if (!s["native"].get<std::string>().empty()) DrawNative(ctx, s["native"].get<std::string>(), place, fg);
      return false;
    }
    return DrawPlaying(ctx, s["playing"], place, *st);
  };
  return section;
}

}  // namespace hilo

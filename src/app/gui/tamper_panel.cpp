/*
 * Draws the controls that send device and clock commands to the phone. Each frame the section asks
 * for the present state, draws the controls from the answers and sends a command for a control
 * that was used, so a change shows at the next read. The typed seconds and the error text last
 * between frames, in one state the draw callback holds.
 */
#include "app/gui/tamper_panel.h"

#include <utility>
#include <memory>
#include <string>

namespace hilo {

using json = nlohmann::json;

namespace {

const ImVec4 kMuted{0.62f, 0.66f, 0.75f, 1.0f};
const ImVec4 kAccent{1.0f, 0.58f, 0.2f, 1.0f};

struct PanelState {
  int shiftSeconds = 30;
  std::string error;
};

json Run(PanelContext& ctx, PanelState& st, const json& cmd) { return ctx.Run(cmd, st.error); }

void DrawSection(PanelContext& ctx, PanelState& st) {
  if (!ctx.command) return;
  // Read-outs as they are now: a command from elsewhere (a walk, a scenario) may have set them.
  const json device = ctx.command({{"cmd", "device"}});
  const json clock = ctx.command({{"cmd", "clock"}});
  bool rooted = device.value("rooted", false);
  if (ImGui::Checkbox("Rooted", &rooted)) Run(ctx, st, {{"cmd", "device"}, {"rooted", rooted}});
  ImGui::SameLine();
  ImGui::TextColored(kMuted, "(checked at start and when focus returns)");

  ImGui::TextColored(kMuted, "Set the phone's clock (its wall clock alone)");
  static const std::pair<int, const char*> kShifts[] = {{-3600, "-1 h"}, {-60, "-1 min"}, {60, "+1 min"}, {3600, "+1 h"}};
  for (const auto& [s, label] : kShifts) {
    ImGui::PushID(s);
    if (ImGui::Button(label)) Run(ctx, st, {{"cmd", "clock"}, {"shift", s}});
    ImGui::PopID();
    ImGui::SameLine();
  }
  ImGui::SetNextItemWidth(90);
  // Steps of 0 leave out the field's plus and minus buttons.
  ImGui::InputInt("##shift", &st.shiftSeconds, 0, 0);
  ImGui::SameLine();
  if (ImGui::Button("Shift by seconds")) Run(ctx, st, {{"cmd", "clock"}, {"shift", st.shiftSeconds}});

  const double speed = clock.value("speed", 1.0);
  ImGui::TextColored(kMuted, "Speed tool");
  ImGui::SameLine(110);
  static const std::pair<double, const char*> kSpeeds[] = {{1.0, "Off"}, {2.0, "x2"}, {5.0, "x5"}};
  for (const auto& [f, label] : kSpeeds) {
    ImGui::PushID(label);
    // Exact comparison works for these factors, as 1, 2 and 5 are exact doubles. Fixed before the
    // button is drawn, it also keeps the colour push and pop paired when a click changes the
    // speed.
    const bool on = speed == f;
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.75f, 0.42f, 0.12f, 1));
    if (ImGui::Button(label, ImVec2(50, 0))) Run(ctx, st, {{"cmd", "clock"}, {"speed", f}});
    if (on) ImGui::PopStyleColor();
    ImGui::PopID();
    ImGui::SameLine();
  }
  // Ends the row that the loop's last SameLine left open.
  ImGui::NewLine();
  if (speed != 1.0) ImGui::TextColored(kAccent, "The phone's clocks run %.0f times as fast as the world's.", speed);
  if (!st.error.empty()) ImGui::TextColored(ImVec4(1, 0.4f, 0.4f, 1), "%s", st.error.c_str());
}

}  // namespace

PanelSection TamperPanelSection() {
  auto state = std::make_shared<PanelState>();
  PanelSection s;
  s.title = "Tamper";
  // The shared pointer keeps the state alive after this call, and copies of the section use the
  // same one.
  s.draw = [state](PanelContext& ctx) { DrawSection(ctx, *state); };
  return s;
}

}  // namespace hilo

/*
 * Draws the controls of three simulated survey providers in the device panel, and the open survey
 * as a card over the phone. Both halves fetch the providers' state afresh each time they draw and
 * change it by running the `surveys` command, so what a click changes shows up at the next fetch.
 * They share one PanelState, which carries the last error and the edits in progress from frame to
 * frame.
 */
#include "app/gui/surveys_panel.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/gui/canvas_view.h"
#include "runtime/runtime.h"

namespace hilo {

using json = nlohmann::json;

namespace {

const ImVec4 kMuted{0.62f, 0.66f, 0.75f, 1.0f};
const ImVec4 kAccent{1.0f, 0.58f, 0.2f, 1.0f};
// Keys into the state's "providers" object and the names sent back in commands; kTitles and the
// card's brand colours follow the same order.
const char* kProviders[3] = {"quick", "wall", "centre"};
const char* kTitles[3] = {"Quick surveys", "Survey wall", "Reward centre"};

struct PanelState {
  int reward[3] = {150, 150, 150};
  int editing = -1;  // the provider whose reward is being edited
  int malformed[3] = {0, 0, 0};
  std::string error;
};

// Runs a control's command with the shared error text, which DrawSection prints, so the outcome of
// a click on the card is reported in the panel too.
json Run(PanelContext& ctx, PanelState& st, const json& cmd) { return ctx.Run(cmd, st.error); }

void DrawSection(PanelContext& ctx, PanelState& st) {
  // The providers' state, as a read-out: leaves the last control's error alone.
  json state = ctx.command ? ctx.command({{"cmd", "surveys"}}) : json();
  if (!state.is_object() || !state.value("ok", false)) return;
  // Collected during this pass, while st.editing still tells the rows which one was active last
  // frame.
  int editing = -1;
  for (int i = 0; i < 3; ++i) {
    const json& p = state["providers"][kProviders[i]];
    // The three rows use the same labels, so each needs its own ID scope for ImGui to tell their
    // controls apart.
    ImGui::PushID(i);
    ImGui::TextColored(kAccent, "%s", kTitles[i]);
    ImGui::SameLine();
    ImGui::TextColored(kMuted, "(%s)", p.value("name", "").c_str());
    const std::string availability = p.value("availability", "ready");
    const char* labels[3] = {"ready", "none for player", "no network"};
    const char* values[3] = {"ready", "none", "error"};
    for (int k = 0; k < 3; ++k) {
      if (k) ImGui::SameLine();
      if (ImGui::RadioButton(labels[k], availability == values[k]))
        Run(ctx, st, {{"cmd", "surveys"}, {"provider", kProviders[i]}, {"availability", values[k]}});
    }
    // What the provider will pay, set here or by a command, but for the figure being edited.
    if (st.editing != i) st.reward[i] = p.value("reward", 150);
    ImGui::SetNextItemWidth(110);
    // Runs the command whenever the value changes, not just when editing ends. While the field is
    // active, the next frame leaves st.reward[i] alone; otherwise the state's figure would
    // overwrite a half-typed number.
    if (ImGui::InputInt("coins next survey", &st.reward[i], 10, 100))
      Run(ctx, st, {{"cmd", "surveys"}, {"provider", kProviders[i]}, {"reward", st.reward[i]}});
    if (ImGui::IsItemActive()) editing = i;
    const bool open = p.contains("card") && !p["card"].is_null();
    if (open) {
      ImGui::TextColored(kAccent, "Taking a survey (%d coins): question %d of %d%s", p["card"].value("reward", 0),
                         p["card"].value("question", 1), p["card"].value("questions", 1),
                         p["card"].value("complete", false) ? ", all answered" : "");
      if (ImGui::Button("Finish")) Run(ctx, st, {{"cmd", "surveys"}, {"provider", kProviders[i]}, {"finish", true}});
      ImGui::SameLine();
      if (ImGui::Button("Abandon")) Run(ctx, st, {{"cmd", "surveys"}, {"provider", kProviders[i]}, {"abandon", true}});
    } else {
      ImGui::TextColored(kMuted, "No survey open");
    }
    std::vector<std::string> kinds = p.value("malformedKinds", std::vector<std::string>{});
    if (!kinds.empty()) {
      // The list comes from the state and may be shorter than before: a stored index of 4 with
      // three kinds falls back to 0, keeping the lookups below in range.
      if (st.malformed[i] >= int(kinds.size())) st.malformed[i] = 0;
      ImGui::SetNextItemWidth(120);
      if (ImGui::BeginCombo("##malformed", kinds[st.malformed[i]].c_str())) {
        for (int k = 0; k < int(kinds.size()); ++k)
          if (ImGui::Selectable(kinds[k].c_str(), k == st.malformed[i])) st.malformed[i] = k;
        ImGui::EndCombo();
      }
      ImGui::SameLine();
      if (ImGui::Button("Send malformed report"))
        Run(ctx, st, {{"cmd", "surveys"}, {"provider", kProviders[i]}, {"malformed", kinds[st.malformed[i]]}});
    }
    ImGui::PopID();
    ImGui::Spacing();
  }
  st.editing = editing;
  if (!st.error.empty()) ImGui::TextColored(ImVec4(1, 0.4f, 0.4f, 1), "%s", st.error.c_str());
}

// The provider's survey over the phone, as its own screen would show it.
bool DrawCard(PanelContext& ctx, PanelState& st, CanvasPlacement place) {
  if (!ctx.command) return false;
  json state = ctx.command({{"cmd", "surveys"}});
  // With several surveys open the last provider wins: cards at 0 and 2 show 2. With none, the
  // function returns before anything is pushed on ImGui's stacks.
  int which = -1;
  for (int i = 0; i < 3 && state.value("ok", false); ++i) {
    const json& p = state["providers"][kProviders[i]];
    if (p.contains("card") && !p["card"].is_null()) which = i;
  }
  if (which < 0) return false;
  const json& card = state["providers"][kProviders[which]]["card"];
  // Positions and sizes below are in the canvas's own units; k turns them into window pixels,
  // offset by place.x and place.y.
  const float k = place.scale;
  ImGui::SetNextWindowPos({place.x, place.y});
  ImGui::SetNextWindowSize({place.w, place.h});
  // The window's colour and rounding are read by Begin, so they are pushed before it. Each push
  // has its pop at the end of the function, and a return added in between would leave the stacks
  // unbalanced.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.96f, 0.97f, 0.99f, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("SurveyCard", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 brand[3] = {IM_COL32(40, 120, 220, 255), IM_COL32(120, 60, 190, 255), IM_COL32(20, 150, 110, 255)};
  auto font = [&](float px) { return ctx.fonts ? ctx.fonts->Pick(px * k) : ImGui::GetFont(); };
  auto text = [&](float px, float x, float y, ImU32 col, const std::string& s, float wrap = 0) {
    dl->AddText(font(px), px * k, {place.x + x * k, place.y + y * k}, col, s.c_str(), nullptr, wrap * k);
  };
  dl->AddRectFilled({place.x, place.y}, {place.x + place.w, place.y + 200 * k}, brand[which]);
  text(60, 50, 40, IM_COL32(255, 255, 255, 255), kTitles[which]);
  const std::string mode = card.value("mode", "survey");
  text(40, 50, 120, IM_COL32(230, 235, 255, 255),
       mode == "offerwall" ? "Pick a survey from the wall" : mode == "wall" ? "Survey wall" : mode == "centre" ? "Surveys for coins" : "Your survey");
  // The survey itself: the question shown with its answers; a pick moves on to the next one,
  // and Finish unlocks once the last is answered.
  const bool complete = card.value("complete", false);
  const int question = card.value("question", 1), questions = card.value("questions", 1);
  const std::vector<std::string> answers = card.value("answers", std::vector<std::string>{});
  const std::vector<int> chosen = card.value("chosen", std::vector<int>{});
  // `chosen` counts answers from 1, so a last entry of 3 marks row 2. Before completion nothing is
  // marked (-1), since the rows then belong to a question not yet answered.
  const int picked = complete && !chosen.empty() ? chosen.back() - 1 : -1;
  text(44, 60, 250, IM_COL32(40, 40, 50, 255), "Question " + std::to_string(question) + " of " + std::to_string(questions));
  // Two answers of five fill 960 * 2 / 5 = 384 units; the max keeps a count of zero from dividing
  // by zero.
  const float barW = 960.0f * static_cast<float>(chosen.size()) / static_cast<float>(std::max(questions, 1));
  dl->AddRectFilled({place.x + 60 * k, place.y + 312 * k}, {place.x + 1020 * k, place.y + 324 * k}, IM_COL32(215, 220, 232, 255), 6 * k);
  if (barW > 0) dl->AddRectFilled({place.x + 60 * k, place.y + 312 * k}, {place.x + (60 + barW) * k, place.y + 324 * k}, brand[which], 6 * k);
  text(52, 60, 350, IM_COL32(20, 20, 30, 255), card.value("text", ""), 960);
  const bool paused = ctx.runtime && ctx.runtime->Paused();
  for (int a = 0; a < static_cast<int>(answers.size()); ++a) {
    // Rows are 120 high and 150 apart, so a fourth one runs from 970 to 1090, just above the line
    // of text at 1130.
    const float y = 520 + a * 150.0f;
    const ImVec2 a0{place.x + 60 * k, place.y + y * k}, a1{place.x + 1020 * k, place.y + (y + 120) * k};
    const std::string name = "Survey_Answer_" + std::to_string(a + 1);
    bool hovered = false;
    // An invisible button takes the clicks while the draw list paints the row. It comes first
    // because the fill depends on `hovered`. Once the survey is complete or the runtime is paused,
    // the row is still painted but neither clickable nor passed to drewControl.
    if (!complete && !paused) {
      ImGui::SetCursorScreenPos(a0);
      if (ImGui::InvisibleButton(name.c_str(), {a1.x - a0.x, a1.y - a0.y}))
        Run(ctx, st, {{"cmd", "surveys"}, {"provider", kProviders[which]}, {"answer", a + 1}});
      hovered = ImGui::IsItemHovered();
      if (ctx.drewControl) ctx.drewControl(name, {a0.x, a0.y, a1.x - a0.x, a1.y - a0.y});
    }
    const ImU32 fill = a == picked ? IM_COL32(200, 222, 255, 255) : hovered ? IM_COL32(236, 242, 255, 255) : IM_COL32(255, 255, 255, 255);
    dl->AddRectFilled(a0, a1, fill, 24 * k);
    dl->AddRect(a0, a1, a == picked ? brand[which] : IM_COL32(180, 190, 210, 255), 24 * k, 0, 3 * k);
    text(44, 110, y + 35, IM_COL32(30, 30, 40, 255), answers[static_cast<size_t>(a)]);
  }
  text(44, 60, 1130, IM_COL32(40, 40, 50, 255),
       complete ? "All answered: finish for your reward" : "Pick an answer to go on");
  text(48, 60, 1200, IM_COL32(40, 40, 50, 255), "Reward: " + std::to_string(card.value("reward", 0)) + " coins");

  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 36 * k);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  ImFont* buttonFont = font(52);
  ImGui::PushFont(buttonFont);
  // Draws one wide button that sends `field` as true to the card's provider. A disabled one stays
  // visible but greyed and takes no clicks, and drewControl hears just of buttons that can be
  // pressed. Finish waits for the last answer; Leave is held back by a pause alone.
  auto button = [&](const char* name, const char* label, float y, ImVec4 colour, bool enabled, const char* field) {
    const ImVec2 b0{place.x + 60 * k, place.y + y * k}, size{960 * k, 140 * k};
    ImGui::SetCursorScreenPos(b0);
    ImGui::PushID(name);
    ImGui::PushStyleColor(ImGuiCol_Button, colour);
    ImGui::BeginDisabled(!enabled || paused);
    if (ImGui::Button(label, size)) Run(ctx, st, {{"cmd", "surveys"}, {"provider", kProviders[which]}, {field, true}});
    ImGui::EndDisabled();
    ImGui::PopStyleColor();
    ImGui::PopID();
    if (enabled && !paused && ctx.drewControl) ctx.drewControl(name, {b0.x, b0.y, size.x, size.y});
  };
  button("Survey_Finish_Button", "Finish the survey", 1300, ImVec4(0.1f, 0.6f, 0.35f, 1), complete, "finish");
  button("Survey_Leave_Button", "Leave without finishing", 1480, ImVec4(0.55f, 0.57f, 0.62f, 1), true, "abandon");
  ImGui::PopFont();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return true;
}

}  // namespace

PanelSection SurveysPanelSection() {
  // Held by both lambdas, so the state outlives this call and lasts as long as either of them.
  // Each call makes a section with a state of its own.
  auto st = std::make_shared<PanelState>();
  PanelSection s;
  s.title = "Surveys";
  s.draw = [st](PanelContext& ctx) { DrawSection(ctx, *st); };
  // The draw list passed in goes unused, as the card opens its own window. The result tells the
  // caller whether a card was drawn.
  s.overlay = [st](PanelContext& ctx, CanvasPlacement place, ImDrawList*) { return DrawCard(ctx, *st, place); };
  return s;
}

}  // namespace hilo

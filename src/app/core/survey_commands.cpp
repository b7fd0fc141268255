/*
 * Carries out the surveys command in two passes: the first reads the fields and checks them
 * against the named provider's present state, the second applies them. The reply then describes
 * the listed providers, whether or not one was changed, so a command without a provider is a plain
 * query. Question and answer numbers are 1-based in the JSON and 0-based in the provider, and are
 * converted here in both directions.
 */
#include "app/core/survey_commands.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/core/command_fields.h"
#include "app/core/game_host.h"
#include "simulated/simulated_survey_provider.h"

namespace hilo {

using json = nlohmann::json;

namespace {

json Fail(const std::string& why) { return {{"ok", false}, {"error", why}}; }

// The survey on the card: the question shown (1-based, "Question N of M"), its answers, the
// answers picked so far (1-based) and whether the card's Finish is unlocked.
json DescribeCard(const SimulatedSurveyProvider::Card& card) {
  const auto& questions = SimulatedSurveyProvider::Questions();
  const auto& q = questions[static_cast<size_t>(card.Current())];
  json chosen = json::array();
  // Picks are stored 0-based: stored picks 0 and 2 go out as 1 and 3, the numbering that the
  // answer field takes back.
  for (int c : card.chosen) chosen.push_back(c + 1);
  return {{"mode", card.mode},       {"reward", card.reward},   {"question", card.Current() + 1},
          {"questions", questions.size()}, {"text", q.text},   {"answers", q.answers},
          {"chosen", chosen},        {"complete", card.Complete()}};
}

// The card is null while no survey is open. Field available is true for Ready alone, so "none" and
// "error" both read false there and availability tells them apart.
json Describe(const SimulatedSurveyProvider& p) {
  const auto& card = p.OpenCard();
  return {{"name", p.Name()},
          {"availability", SurveyAvailabilityName(p.Availability())},
          {"available", p.Availability() == SurveyAvailability::Ready},
          {"reward", p.NextReward()},
          {"card", card.open ? DescribeCard(card) : json(nullptr)},
          {"malformedKinds", SimulatedSurveyProvider::MalformedKinds(p.GetFormat())},
          {"configured", p.Configurations().size()},
          {"shows", p.Shows()}};
}

}  // namespace

json SurveysCommand(GameHost& host, const json& cmd) {
  json out = {{"ok", true}};
  if (cmd.contains("provider")) {
    const std::string name = cmd["provider"].get<std::string>();
    SimulatedSurveyProvider* p = host.SurveyProvider(name);
    if (!p) return Fail("no survey provider '" + name + "' (quick, wall, centre)");
    // Every field is read, and every refusal made, before the provider changes.
    SurveyAvailability availability = p->Availability();
    // The two-valued form can set Ready or NoSurvey but not the error state. When both fields are
    // given, availability is parsed afterwards into the same variable and wins.
    if (cmd.contains("available")) availability = cmd["available"].get<bool>() ? SurveyAvailability::Ready : SurveyAvailability::NoSurvey;
    if (cmd.contains("availability") && !ParseSurveyAvailability(cmd["availability"].get<std::string>(), availability))
      return Fail("availability is ready, none or error");
    // The bounds are those of a non-negative int32_t, which the cast relies on. The 0 for an
    // absent field is not applied, as the setter below tests for the field again.
    const int32_t reward = cmd.contains("reward") ? static_cast<int32_t>(fields::WholeIn(cmd, "reward", 0, INT32_MAX)) : 0;
    const bool finish = cmd.value("finish", false), abandon = cmd.value("abandon", false);
    if (finish && abandon) return Fail("a survey is finished or abandoned, not both");
    if ((finish || abandon || cmd.contains("answer")) && !p->OpenCard().open) return Fail("no survey is being taken with " + name);
    int answer = 0;
    if (cmd.contains("answer")) {
      if (finish || abandon) return Fail("an answer is picked on a survey that goes on, not with finish or abandon");
      if (p->OpenCard().Complete()) return Fail("every question of the survey is answered: finish it");
      const auto& q = SimulatedSurveyProvider::Questions()[static_cast<size_t>(p->OpenCard().Current())];
      // The upper bound is the shown question's own answer count: with four answers 1 to 4 are
      // accepted, and Answer receives 0 to 3.
      answer = static_cast<int>(fields::WholeIn(cmd, "answer", 1, static_cast<int64_t>(q.answers.size())));
    }
    const std::string malformed = cmd.value("malformed", "");
    // This runs before the second pass, so a finish in the same command has not happened yet when
    // HasReportToReplay is asked.
    if (cmd.contains("malformed")) {
      const auto kinds = SimulatedSurveyProvider::MalformedKinds(p->GetFormat());
      if (std::find(kinds.begin(), kinds.end(), malformed) == kinds.end())
        return Fail("no malformed report '" + malformed + "' for " + name);
      // A replay sends the provider's last reward record once more: there is none before its first.
      if (malformed == "replay" && !p->HasReportToReplay()) return Fail(name + " has sent no report yet to replay");
    }
    // From here on nothing returns early. The malformed report goes last, after the card has been
    // answered, finished or abandoned.
    if (cmd.contains("available") || cmd.contains("availability")) p->SetAvailability(availability);
    if (cmd.contains("reward")) p->SetNextReward(reward);
    if (cmd.contains("answer")) p->Answer(answer - 1);
    if (finish) p->Finish();
    if (abandon) p->Abandon();
    if (cmd.contains("malformed")) p->SendMalformedReport(malformed);
  }
  json providers = json::object();
  // The dereference relies on every name in the host's list resolving to a provider.
  for (const std::string& n : GameHost::SurveyProviderNames()) providers[n] = Describe(*host.SurveyProvider(n));
  out["providers"] = providers;
  return out;
}

}  // namespace hilo

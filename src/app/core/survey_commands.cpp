#include "app/core/survey_commands.h"

#include "app/core/game_host.h"
#include "simulated/simulated_survey_provider.h"

namespace hilo {

using json = nlohmann::json;

namespace {

json Fail(const std::string& why) { return {{"ok", false}, {"error", why}}; }

json Describe(const SimulatedSurveyProvider& p) {
  const auto& card = p.OpenCard();
  return {{"name", p.Name()},
          {"availability", SurveyAvailabilityName(p.Availability())},
          {"available", p.Availability() == SurveyAvailability::Ready},
          {"reward", p.NextReward()},
          {"card", card.open ? json{{"mode", card.mode}, {"reward", card.reward}} : json(nullptr)},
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
    if (cmd.contains("available"))
      p->SetAvailability(cmd["available"].get<bool>() ? SurveyAvailability::Ready : SurveyAvailability::NoSurvey);
    if (cmd.contains("availability")) {
      SurveyAvailability a;
      if (!ParseSurveyAvailability(cmd["availability"].get<std::string>(), a))
        return Fail("availability is ready, none or error");
      p->SetAvailability(a);
    }
    if (cmd.contains("reward")) p->SetNextReward(cmd["reward"].get<int32_t>());
    if (cmd.value("finish", false) && !p->Finish()) return Fail("no survey is being taken with " + name);
    if (cmd.value("abandon", false) && !p->Abandon()) return Fail("no survey is being taken with " + name);
    if (cmd.contains("malformed") && !p->SendMalformedReport(cmd["malformed"].get<std::string>()))
      return Fail("no such malformed report for " + name);
  }
  json providers = json::object();
  for (const std::string& n : GameHost::SurveyProviderNames()) providers[n] = Describe(*host.SurveyProvider(n));
  out["providers"] = providers;
  return out;
}

}  // namespace hilo

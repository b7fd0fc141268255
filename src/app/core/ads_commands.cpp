#include "app/core/ads_commands.h"

#include "app/core/automation.h"
#include "app/core/game_host.h"
#include "simulated/ad_network.h"

namespace hilo {

using json = nlohmann::json;
using Kind = SimulatedAdNetwork::Kind;

namespace {

json PerKind(const std::function<json(Kind)>& f) {
  return {{"interstitial", f(Kind::Interstitial)}, {"rewarded", f(Kind::Rewarded)}};
}

// `value` is one setting for both kinds, or {"interstitial": v, "rewarded": v}.
template <class T>
void ForKinds(const json& value, const std::function<void(Kind, T)>& set) {
  if (value.is_object()) {
    for (auto& [name, v] : value.items()) {
      if (name == "interstitial")
        set(Kind::Interstitial, v.template get<T>());
      else if (name == "rewarded")
        set(Kind::Rewarded, v.template get<T>());
      else
        throw std::invalid_argument("an ad kind is interstitial or rewarded, not '" + name + "'");
    }
    return;
  }
  set(Kind::Interstitial, value.template get<T>());
  set(Kind::Rewarded, value.template get<T>());
}

}  // namespace

json AdsState(GameHost& host) {
  SimulatedAdNetwork& ads = host.Ads();
  json playing = nullptr;
  if (const auto& p = ads.Playing())
    playing = {{"kind", SimulatedAdNetwork::KindName(p->kind)},
               {"placement", p->placement},
               {"length", p->length},
               {"remaining", p->Remaining()}};
  return {{"initialized", ads.IsInitialized()},
          {"loaded", PerKind([&](Kind k) { return json(ads.Loaded(k)); })},
          {"loading", PerKind([&](Kind k) { return json(ads.Loading(k)); })},
          {"playing", playing},
          {"native", ads.NativeHolder()},
          {"fill", PerKind([&](Kind k) { return json(ads.Fill(k)); })},
          {"fillRate", PerKind([&](Kind k) { return json(ads.FillRate(k)); })},
          {"loadSeconds", ads.LoadSeconds()},
          {"adSeconds", ads.AdSeconds()},
          {"failNextLoad", ads.FailNextLoadArmed()},
          {"events", json(std::vector<std::string>(ads.EventsSent().begin(), ads.EventsSent().end()))}};
}

void InstallAdCommands(Automation& automation, GameHost& host) {
  automation.AddCommand("ads", [&host](const json& cmd) -> json {
    SimulatedAdNetwork& ads = host.Ads();
    if (cmd.contains("fill")) ForKinds<bool>(cmd["fill"], [&](Kind k, bool on) { ads.SetFill(k, on); });
    if (cmd.contains("fillRate")) ForKinds<double>(cmd["fillRate"], [&](Kind k, double r) { ads.SetFillRate(k, r); });
    if (cmd.contains("loadSeconds")) ads.SetLoadSeconds(cmd["loadSeconds"].get<double>());
    if (cmd.contains("adSeconds")) ads.SetAdSeconds(cmd["adSeconds"].get<double>());
    if (cmd.value("failNextLoad", false)) ads.FailNextLoad();
    if (cmd.value("clearEvents", false)) ads.ClearEvents();
    if (cmd.value("finish", false) && !ads.FinishNow()) return {{"ok", false}, {"error", "no ad is playing"}};
    if (cmd.value("close", false) && !ads.CloseNow()) return {{"ok", false}, {"error", "no ad is playing"}};
    json out = AdsState(host);
    out["ok"] = true;
    return out;
  });
}

}  // namespace hilo

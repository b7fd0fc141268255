/*
 * Lets scripts drive the simulated ad network and read its condition back as JSON. The "ads"
 * command works in two passes: it first reads the settings into locals, where a bad value throws,
 * and then applies those that were present. Its answer is the AdsState snapshot with "ok" added,
 * so a command without settings simply reads the state. The handler keeps a reference to the host,
 * which must outlive the automation's use of it.
 */
#include "app/core/ads_commands.h"

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/core/automation.h"
#include "app/core/command_fields.h"
#include "app/core/game_host.h"
#include "simulated/ad_network.h"

namespace hilo {

using json = nlohmann::json;
using Kind = SimulatedAdNetwork::Kind;

namespace {

// Calls `f` once for each kind and keys the results by the names that PerKindValues accepts, so a
// reported setting has the shape a command can send back.
json PerKind(const std::function<json(Kind)>& f) {
  return {{"interstitial", f(Kind::Interstitial)}, {"rewarded", f(Kind::Rewarded)}};
}

// `value` is one setting for both kinds, or {"interstitial": v, "rewarded": v}: the kinds it sets
// with their values, each read by `read` (which refuses what the network cannot take).
template <class T>
std::vector<std::pair<Kind, T>> PerKindValues(const json& value, const std::function<T(const json&)>& read) {
  std::vector<std::pair<Kind, T>> out;
  // A plain value is read once for each kind. An object may name just one kind, and the other then
  // keeps its setting; an empty object changes nothing.
  if (!value.is_object()) return {{Kind::Interstitial, read(value)}, {Kind::Rewarded, read(value)}};
  for (auto& [name, v] : value.items()) {
    if (name == "interstitial")
      out.emplace_back(Kind::Interstitial, read(v));
    else if (name == "rewarded")
      out.emplace_back(Kind::Rewarded, read(v));
    else
      throw std::invalid_argument("an ad kind is interstitial or rewarded, not '" + name + "'");
  }
  return out;
}

}  // namespace

json AdsState(GameHost& host) {
  SimulatedAdNetwork& ads = host.Ads();
  // Stays null when no ad is playing, so a reader can test "playing" itself before looking for its
  // fields.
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
    // Every field is read, and every refusal made, before the network changes.
    const auto fill = cmd.contains("fill") ? PerKindValues<bool>(cmd["fill"], [](const json& v) { return v.get<bool>(); })
                                           : std::vector<std::pair<Kind, bool>>{};
    // NumberIn takes an object and a key, so each rate is wrapped in a one-field object to pass
    // through the same 0 to 1 range check, even when it came nested under a kind.
    const auto fillRate =
        cmd.contains("fillRate")
            ? PerKindValues<double>(cmd["fillRate"], [](const json& v) { return fields::NumberIn(json{{"fillRate", v}}, "fillRate", 0, 1); })
            : std::vector<std::pair<Kind, double>>{};
    // The 0 for an absent field is never applied: the setters below run only when the command
    // holds the field.
    const double loadSeconds = cmd.contains("loadSeconds") ? fields::NumberIn(cmd, "loadSeconds", 0, fields::kMostFrameSeconds) : 0;
    const double adSeconds = cmd.contains("adSeconds") ? fields::NumberIn(cmd, "adSeconds", 0, fields::kMostFrameSeconds) : 0;
    const bool failNextLoad = cmd.value("failNextLoad", false), clearEvents = cmd.value("clearEvents", false);
    const bool finish = cmd.value("finish", false), close = cmd.value("close", false);
    for (const auto& [kind, on] : fill) ads.SetFill(kind, on);
    for (const auto& [kind, rate] : fillRate) ads.SetFillRate(kind, rate);
    if (cmd.contains("loadSeconds")) ads.SetLoadSeconds(loadSeconds);
    if (cmd.contains("adSeconds")) ads.SetAdSeconds(adSeconds);
    if (failNextLoad) ads.FailNextLoad();
    if (clearEvents) ads.ClearEvents();
    if (finish && !ads.FinishNow()) return {{"ok", false}, {"error", "no ad is playing"}};
    if (close && !ads.CloseNow()) return {{"ok", false}, {"error", "no ad is playing"}};
    // Taken after the changes, so the answer shows the settings now in force.
    json out = AdsState(host);
    out["ok"] = true;
    return out;
  });
}

}  // namespace hilo

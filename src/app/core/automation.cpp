#include "app/core/automation.h"

#include <chrono>

#include "app/core/ads_commands.h"
#include "app/core/game_host.h"
#include "app/core/survey_commands.h"
#include "app/core/face_draws.h"
#include "simulated/backend_double.h"
#include "simulated/manual_clock.h"
#include "simulated/simulated_device.h"
#include "simulated/http_double.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/random.h"

namespace hilo {

using json = nlohmann::json;

namespace {

json Describe(const Object& o) {
  json j = {{"name", o.Name()},
            {"kind", ObjectKindName(o.Kind())},
            {"active", o.ActiveInHierarchy()},
            {"interactable", o.Interactable()}};
  if (!o.Text().empty()) j["text"] = o.Text();
  if (!o.Tag().empty()) j["tag"] = o.Tag();
  if (!o.OnClick().empty()) j["onClick"] = o.OnClick();
  if (o.Kind() == ObjectKind::Model) {
    Vec3 p = o.WorldPosition();
    j["position"] = {p.x, p.y, p.z};
    j["drawn"] = o.RendererEnabled();
  }
  return j;
}

BackendErrorCode ErrorCodeOf(const json& cmd) {
  if (!cmd.contains("code")) return BackendErrorCode::ServiceUnavailable;
  if (cmd["code"].is_number_integer()) return static_cast<BackendErrorCode>(cmd["code"].get<int>());
  return BackendErrorFromName(cmd["code"].get<std::string>());
}

}  // namespace

json Automation::Ok(json extra) {
  extra["ok"] = true;
  return extra;
}

json Automation::Fail(const std::string& why) { return {{"ok", false}, {"error", why}}; }

Automation::Automation(GameHost& host) : host_(host) {
  AddPlayerCommands();
  AddTimeCommands();
  AddServiceCommands();
  AddReadCommands();
  AddCommand("surveys", [this](const json& cmd) { return SurveysCommand(host_, cmd); });
  InstallAdCommands(*this, host);
}

std::vector<std::string> Automation::CommandNames() const {
  std::vector<std::string> names;
  for (const auto& [name, command] : commands_) names.push_back(name);
  return names;
}

std::string Automation::ExecuteLine(const std::string& line) {
  json cmd;
  try {
    cmd = json::parse(line);
  } catch (const json::parse_error& e) {
    return Fail(std::string("bad JSON: ") + e.what()).dump();
  }
  return Execute(cmd).dump();
}

json Automation::State(bool allObjects) {
  Runtime& rt = host_.GetRuntime();
  json objects = json::array();
  if (Screen* s = rt.CurrentScreen()) {
    s->Root().ForEach([&](Object& o) {
      if (&o == &s->Root() || o.Removed()) return;
      if (allObjects || o.ActiveInHierarchy()) objects.push_back(Describe(o));
    });
  }
  json toasts = json::array();
  json events = json::array();
  for (const DeviceEvent& e : host_.Device().Events()) {
    if (e.kind == DeviceEvent::Kind::Toast) toasts.push_back(e.text);
    json ev = {{"kind", DeviceEventKindName(e.kind)}, {"text", e.text}};
    if (!e.subject.empty()) ev["subject"] = e.subject;
    if (!e.body.empty()) ev["body"] = e.body;
    if (e.number) ev["number"] = e.number;
    events.push_back(ev);
  }
  json log = json::array();
  for (const LogLine& l : host_.GetLog().Lines())
    log.push_back(l.level == LogLevel::Info ? l.text : (l.level == LogLevel::Warning ? "warning: " : "error: ") + l.text);
  return {{"screen", rt.CurrentScreenName()},
          {"gameTime", rt.GameTime()},
          {"frame", rt.FrameCount()},
          {"paused", rt.Paused()},
          {"objects", objects},
          {"toasts", toasts},
          {"device", events},
          {"sounds", host_.Sounds()},
          {"ads", AdsState(host_)},
          {"log", log}};
}

json Automation::Execute(const json& cmd) {
  if (!cmd.is_object() || !cmd.contains("cmd") || !cmd["cmd"].is_string()) return Fail("a command is {\"cmd\": ...}");
  const std::string name = cmd["cmd"].get<std::string>();
  auto it = commands_.find(name);
  if (it == commands_.end()) return Fail("unknown command '" + name + "'");
  try {
    return it->second(cmd);
  } catch (const json::exception& e) {
    return Fail(std::string("bad command: ") + e.what());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

std::string Automation::ErrorSince(size_t logCount) const {
  const size_t total = host_.GetLog().Count();
  if (total == logCount) return "";
  const auto lines = host_.GetLog().Lines();
  const size_t fresh = std::min(lines.size(), total - logCount);
  for (size_t i = lines.size() - fresh; i < lines.size(); ++i)
    if (lines[i].level == LogLevel::Error) return lines[i].text;
  return "";
}

void Automation::AddPlayerCommands() {
  Runtime& rt = host_.GetRuntime();
  // The runtime contains a handler that throws (the game goes on) and logs it as an error: such
  // a press or call is answered as failed, not as done.
  AddCommand("press", [this, &rt](const json& cmd) {
    const std::string object = cmd.at("object").get<std::string>();
    std::string why;
    if (!rt.CanClick(object, &why)) return Fail(why);
    const size_t logCount = host_.GetLog().Count();
    rt.Click(object);
    host_.Frame();
    if (std::string error = ErrorSince(logCount); !error.empty()) return Fail(error);
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  AddCommand("call", [this, &rt](const json& cmd) {
    const size_t logCount = host_.GetLog().Count();
    if (!rt.InvokeHandler(cmd.at("handler").get<std::string>())) return Fail("no such handler on this screen");
    host_.Frame();
    if (std::string error = ErrorSince(logCount); !error.empty()) return Fail(error);
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  AddCommand("type", [this, &rt](const json& cmd) {
    const std::string object = cmd.at("object").get<std::string>();
    Object* o = rt.CurrentScreen() ? rt.CurrentScreen()->Find(object) : nullptr;
    if (!o || o->Kind() != ObjectKind::InputField) return Fail("no input field named '" + object + "'");
    if (!o->ActiveInHierarchy() || !o->Interactable()) return Fail("'" + object + "' takes no input now");
    rt.Edit(object, cmd.at("text").get<std::string>());
    host_.Frame();
    return Ok();
  });
  AddCommand("back", [this, &rt](const json&) {
    rt.PressBack();
    host_.Frame();
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  AddCommand("open", [&rt](const json& cmd) {
    rt.OpenScreen(cmd.at("screen").get<std::string>());
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  AddCommand("quit", [&rt](const json&) {
    rt.Quit();
    return Ok();
  });
}

void Automation::AddTimeCommands() {
  Runtime& rt = host_.GetRuntime();
  AddCommand("advance", [this, &rt](const json& cmd) {
    if (cmd.contains("frames")) {
      for (int i = 0, n = cmd["frames"].get<int>(); i < n && !host_.Quit(); ++i) host_.Frame();
    } else if (cmd.contains("game")) {
      host_.AdvanceGame(cmd["game"].get<double>());
    } else {
      host_.Advance(cmd.value("seconds", 1.0));
    }
    return Ok({{"screen", rt.CurrentScreenName()}, {"gameTime", rt.GameTime()}});
  });
  AddCommand("until", [this, &rt](const json& cmd) {
    // Frames until the named screen opens, an object shows or one hides (at most `seconds`).
    const std::string screen = cmd.value("screen", "");
    const std::string shown = cmd.value("shown", "");
    const std::string hidden = cmd.value("hidden", "");
    bool done = host_.RunUntil(
        [&] {
          if (!screen.empty() && rt.CurrentScreenName() != screen) return false;
          if (!shown.empty()) {
            Object* o = rt.CurrentScreen() ? rt.CurrentScreen()->Find(shown) : nullptr;
            if (!o || !o->ActiveInHierarchy()) return false;
          }
          if (!hidden.empty()) {
            Object* o = rt.CurrentScreen() ? rt.CurrentScreen()->Find(hidden) : nullptr;
            if (o && o->ActiveInHierarchy()) return false;
          }
          return true;
        },
        cmd.value("seconds", 30.0));
    if (!done) return Fail("condition not reached; screen is " + rt.CurrentScreenName());
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  AddCommand("clock", [this](const json& cmd) {
    if (cmd.contains("advance")) host_.MoveClock(std::chrono::seconds(cmd["advance"].get<int64_t>()));
    if (cmd.contains("set")) {
      if (!host_.Manual()) return Fail("only a headless game's clock can be set; move it with advance");
      host_.Manual()->Set(WallTime(std::chrono::seconds(cmd["set"].get<int64_t>())));
    }
    if (cmd.contains("server") && !host_.MoveServerClock(std::chrono::seconds(cmd["server"].get<int64_t>())))
      return Fail("a separate hilo-server keeps its own clock; only the embedded one or the double can be moved");
    auto now = std::chrono::duration_cast<std::chrono::seconds>(host_.Svc().clock->NowUtc().time_since_epoch());
    return Ok({{"utc", now.count()}, {"server", host_.ServerClockOffset().count()}});
  });
  AddCommand("pause", [&rt](const json&) {
    rt.SetPaused(true);
    return Ok();
  });
  AddCommand("resume", [&rt](const json&) {
    rt.SetPaused(false);
    return Ok();
  });
  AddCommand("focus", [&rt](const json& cmd) {
    rt.SetFocused(cmd.value("focused", true));
    return Ok();
  });
}

void Automation::AddServiceCommands() {
  Runtime& rt = host_.GetRuntime();
  AddCommand("device", [this](const json& cmd) {
    SimulatedDevice& d = host_.Device();
    if (cmd.contains("network")) d.SetInternetReachable(cmd["network"].get<bool>());
    if (cmd.contains("country")) d.SetNetworkCountryIso(cmd["country"].get<std::string>());
    if (cmd.contains("install")) d.InstallPackage(cmd["install"].get<std::string>());
    if (cmd.contains("remove")) d.RemovePackage(cmd["remove"].get<std::string>());
    if (cmd.value("clearEvents", false)) d.ClearEvents();
    return Ok({{"androidId", d.AndroidId()},
               {"country", d.NetworkCountryIso()},
               {"network", d.IsInternetReachable()},
               {"packages", d.InstalledPackages()}});
  });
  AddCommand("http", [this](const json& cmd) {
    ScriptedHttpClient* http = host_.HttpDouble();
    if (!http) return Fail("HTTP is real in this mode");
    const std::string url = cmd.value("url", host_.Svc().config.value("probeUrl", ""));
    HttpResponse r = cmd.value("unreachable", false) ? ScriptedHttpClient::Unreachable()
                                                     : ScriptedHttpClient::Page(cmd.value("bytes", size_t{0}), cmd.value("status", 200L));
    if (cmd.contains("body")) r.body = cmd["body"].get<std::string>();
    if (cmd.value("once", false))
      http->QueueResponse(url, r);
    else
      http->SetResponse(url, r);
    return Ok();
  });
  AddCommand("backend", [this](const json& cmd) {
    ScriptedBackend* b = host_.BackendDouble();
    if (!b) return Fail("the backend is a real server in this mode");
    if (cmd.contains("fail")) {
      const std::string op = cmd["fail"].get<std::string>();
      if (cmd.value("always", false))
        b->FailAlways(op, ErrorCodeOf(cmd));
      else
        b->FailNext(op, ErrorCodeOf(cmd), cmd.value("times", 1));
    }
    if (cmd.contains("clear")) b->ClearFailures(cmd["clear"].get<std::string>());
    if (cmd.contains("latencyMs")) b->SetLatency(std::chrono::milliseconds(cmd["latencyMs"].get<int64_t>()));
    if (cmd.contains("hold")) b->Hold(cmd["hold"].get<std::string>());
    if (cmd.contains("release")) b->Release(cmd["release"].get<std::string>());
    if (cmd.contains("balance"))
      for (auto& [code, v] : cmd["balance"].items()) b->SetBalance(code, v.get<int32_t>());
    json balances = json::object();
    if (!b->SignedInPlayer().empty())
      for (auto& [code, v] : b->Balances(b->SignedInPlayer())) balances[code] = v;
    return Ok({{"player", b->SignedInPlayer()}, {"balances", balances}});
  });
  AddCommand("random", [this](const json& cmd) {
    Random& r = host_.Rng();
    if (cmd.contains("seed")) r.Seed(cmd["seed"].get<uint64_t>());
    if (cmd.contains("queue"))
      for (const json& v : cmd["queue"]) r.Queue(v.get<int32_t>());
    if (cmd.value("clear", false)) r.ClearQueue();
    return Ok({{"queued", r.QueuedCount()}});
  });
  AddCommand("face", [this, &rt](const json& cmd) {
    const int face = cmd.at("face").get<int>();
    if (face < 1 || face > 6) return Fail("a face is 1..6");
    QueueFaceDraws(host_.Rng(), face, rt.Config().layoutsDir);
    return Ok({{"queued", host_.Rng().QueuedCount()}});
  });
  AddCommand("store", [this](const json& cmd) {
    LocalStore& s = host_.Store();
    const std::string key = cmd.at("key").get<std::string>();
    if (cmd.contains("setInt")) s.SetInt(key, cmd["setInt"].get<int32_t>());
    if (cmd.contains("setString")) s.SetString(key, cmd["setString"].get<std::string>());
    return Ok({{"int", s.GetInt(key)}, {"string", s.GetString(key)}, {"present", s.HasKey(key)}});
  });
}

void Automation::AddReadCommands() {
  Runtime& rt = host_.GetRuntime();
  AddCommand("state", [this](const json& cmd) { return Ok(State(cmd.value("all", false))); });
  AddCommand("object", [&rt](const json& cmd) {
    Object* o = rt.CurrentScreen() ? rt.CurrentScreen()->Find(cmd.at("name").get<std::string>()) : nullptr;
    if (!o) return Fail("no such object on " + rt.CurrentScreenName());
    return Ok(Describe(*o));
  });
  AddCommand("log", [this](const json& cmd) {
    // Lines since the last "log" command (or all with "all": true).
    auto lines = host_.GetLog().Lines();
    size_t total = host_.GetLog().Count();
    size_t fresh = cmd.value("all", false) ? lines.size() : std::min(lines.size(), total - std::min(total, logCursor_));
    logCursor_ = total;
    json out = json::array();
    for (size_t i = lines.size() - fresh; i < lines.size(); ++i) out.push_back(lines[i].text);
    return Ok({{"lines", out}});
  });
}

}  // namespace hilo

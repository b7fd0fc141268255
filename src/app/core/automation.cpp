/*
 * Drives a game host by JSON commands, for scripts and tests that play without a person. A line is
 * parsed, its "cmd" looked up in a table filled by the constructor, and the handler's answer goes
 * back as an object with "ok" and either results or "error". Handlers act on the runtime, the
 * simulated device and the scripted doubles that the host owns, so they share its state from one
 * command to the next. Those that change several things read and check their fields first, so that
 * a refused command leaves the game as it was.
 */
#include "app/core/automation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/core/ads_commands.h"
#include "app/core/command_fields.h"
#include "app/core/game_host.h"
#include "app/core/survey_commands.h"
#include "app/core/face_draws.h"
#include "simulated/ad_network.h"
#include "simulated/backend_double.h"
#include "simulated/manual_clock.h"
#include "simulated/simulated_device.h"
#include "simulated/http_double.h"
#include "platform/local_store.h"
#include "platform/log.h"
#include "platform/random.h"
#include "wallet/currency_codes.h"
#include "wallet/wire.h"

namespace hilo {

using json = nlohmann::json;

namespace {

// Text, tag and onClick are left out when empty, and position and drawn appear for models alone,
// so a reader must test for a key before using it.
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

using fields::Int32Of;
using fields::kMostClockSeconds;
using fields::kMostFrameSeconds;
using fields::NumberIn;
using fields::WholeIn;

// Accepts the error as a number or a name and falls back to ServiceUnavailable without one. A code
// of another type makes get throw, which Execute turns into a "bad command" answer.
BackendErrorCode ErrorCodeOf(const json& cmd) {
  if (!cmd.contains("code")) return BackendErrorCode::ServiceUnavailable;
  // A misspelt name or a number that is no error would otherwise fail the operation as Unknown.
  if (cmd["code"].is_number()) {
    // The bounds are those of a non-negative int32, so the cast to the enum loses nothing.
    const auto code = static_cast<BackendErrorCode>(WholeIn(cmd, "code", 0, std::numeric_limits<int32_t>::max()));
    // A number without a name reads back as "Unknown"; the first test lets the real Unknown code
    // through, which has that same name.
    if (code != BackendErrorCode::Unknown && BackendErrorName(code) == "Unknown")
      throw std::invalid_argument("no backend error numbered " + cmd["code"].dump());
    return code;
  }
  const std::string name = cmd["code"].get<std::string>();
  const BackendErrorCode code = BackendErrorFromName(name);
  // The lookup gives Unknown for a name it does not have, so the text itself decides whether
  // Unknown was really asked for.
  if (code == BackendErrorCode::Unknown && name != "Unknown") throw std::invalid_argument("no backend error named '" + name + "'");
  return code;
}

}  // namespace

// The flag is written last, over an "ok" the handler may have put in. A null value becomes an
// object here, so a handler with nothing to report can pass nothing.
json Automation::Ok(json extra) {
  extra["ok"] = true;
  return extra;
}

json Automation::Fail(const std::string& why) { return {{"ok", false}, {"error", why}}; }

// The handlers registered here keep this object's address and references to the host or its
// runtime, so those must stay alive and in place as long as commands can run.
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

// Parsing happens outside Execute, so bad JSON needs its own catch. dump() without an indent
// escapes line breaks within strings, which keeps the answer on a single line for a line-based
// caller.
std::string Automation::ExecuteLine(const std::string& line) {
  json cmd;
  try {
    cmd = json::parse(line);
  } catch (const json::parse_error& e) {
    return Fail(std::string("bad JSON: ") + e.what()).dump();
  }
  return Execute(cmd).dump();
}

// A snapshot that changes nothing in the game. Before the first screen is open the object list is
// simply empty.
json Automation::State(bool allObjects) {
  Runtime& rt = host_.GetRuntime();
  json objects = json::array();
  if (Screen* s = rt.CurrentScreen()) {
    s->Root().ForEach([&](Object& o) {
      // The root only holds the others, and a removed object can still be met in the walk; neither
      // is something a player could see. The return skips one object, not the rest.
      if (&o == &s->Root() || o.Removed()) return;
      if (allObjects || o.ActiveInHierarchy()) objects.push_back(Describe(o));
    });
  }
  json toasts = json::array();
  json events = json::array();
  for (const DeviceEvent& e : host_.Device().Events()) {
    // A toast is listed twice: its text alone under "toasts", and the whole event, in order with
    // the others, under "device".
    if (e.kind == DeviceEvent::Kind::Toast) toasts.push_back(e.text);
    json ev = {{"kind", DeviceEventKindName(e.kind)}, {"text", e.text}};
    if (!e.subject.empty()) ev["subject"] = e.subject;
    if (!e.body.empty()) ev["body"] = e.body;
    // Zero counts as no number and is left out.
    if (e.number) ev["number"] = e.number;
    events.push_back(ev);
  }
  json log = json::array();
  // Information lines go out bare; the other levels get a prefix, since the answer has no separate
  // field for the level.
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

// The one place where a handler's exceptions become answers, so handlers may simply throw on bad
// input. An unknown or malformed command is refused before a handler runs.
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

// Returns the oldest error logged after the count was taken, or "" if there is none. The caller
// takes the count before it acts.
std::string Automation::ErrorSince(size_t logCount) const {
  const size_t total = host_.GetLog().Count();
  if (total == logCount) return "";
  const auto lines = host_.GetLog().Lines();
  // The log's count can exceed the lines it still holds, so the number of new lines is capped.
  // With 50 lines held and a count gone from 100 to 103, indexes 47 to 49 are searched.
  const size_t fresh = std::min(lines.size(), total - logCount);
  for (size_t i = lines.size() - fresh; i < lines.size(); ++i)
    if (lines[i].level == LogLevel::Error) return lines[i].text;
  return "";
}

void Automation::AddPlayerCommands() {
  Runtime& rt = host_.GetRuntime();
  // A phone in the background takes no touch: the press would wait for the resume, and be
  // answered as done before it happened.
  // Behind a playing ad the way back is the ad's end, not a resume.
  const auto inBackground = [this] {
    return Fail(host_.Ads().Playing() ? "an ad is playing over the app: finish or close it first (ads)"
                                      : "the app is in the background: resume it first");
  };
  // The runtime contains a handler that throws (the game goes on) and logs it as an error: such
  // a press or call is answered as failed, not as done.
  AddCommand("press", [this, &rt, inBackground](const json& cmd) {
    const std::string object = cmd.at("object").get<std::string>();
    std::string why;
    // Whether the object can be clicked is asked before whether the app is paused, so a wrong name
    // is reported as such even in the background.
    if (!rt.CanClick(object, &why)) return Fail(why);
    if (rt.Paused()) return inBackground();
    // Taken before the click, so an error from either the click or the frame after it fails the
    // command.
    const size_t logCount = host_.GetLog().Count();
    rt.Click(object);
    host_.Frame();
    if (std::string error = ErrorSince(logCount); !error.empty()) return Fail(error);
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  // Runs a handler by name without needing an object to click, and without the background check
  // that press makes. An unknown handler is refused before a frame is run.
  AddCommand("call", [this, &rt](const json& cmd) {
    const size_t logCount = host_.GetLog().Count();
    if (!rt.InvokeHandler(cmd.at("handler").get<std::string>())) return Fail("no such handler on this screen");
    host_.Frame();
    if (std::string error = ErrorSince(logCount); !error.empty()) return Fail(error);
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  AddCommand("type", [this, &rt, inBackground](const json& cmd) {
    const std::string object = cmd.at("object").get<std::string>();
    Object* o = rt.CurrentScreen() ? rt.CurrentScreen()->Find(object) : nullptr;
    // The kind is checked because a name may belong to an object that is not a field. A missing
    // "text" throws before Edit is called, so the field keeps its content.
    if (!o || o->Kind() != ObjectKind::InputField) return Fail("no input field named '" + object + "'");
    if (!o->ActiveInHierarchy() || !o->Interactable()) return Fail("'" + object + "' takes no input now");
    if (rt.Paused()) return inBackground();
    rt.Edit(object, cmd.at("text").get<std::string>());
    host_.Frame();
    return Ok();
  });
  AddCommand("back", [this, &rt, inBackground](const json&) {
    if (rt.Paused()) return inBackground();
    rt.PressBack();
    host_.Frame();
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  // Unlike press, this runs no frame; the answer names the screen as it stands right after the
  // call.
  AddCommand("open", [&rt](const json& cmd) {
    const std::string screen = cmd.at("screen").get<std::string>();
    if (screen.empty()) return Fail("open names a screen");
    rt.OpenScreen(screen);
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  AddCommand("quit", [&rt](const json&) {
    rt.Quit();
    return Ok();
  });
}

void Automation::AddTimeCommands() {
  Runtime& rt = host_.GetRuntime();
  // Only one measure is used, the first found of frames, game and seconds. With none of them, the
  // game moves on by one second.
  AddCommand("advance", [this, &rt](const json& cmd) {
    if (cmd.contains("frames")) {
      const int64_t n = WholeIn(cmd, "frames", 0, kMostFrameSeconds * 60);
      // Stops early once the host has quit, and the command still answers ok.
      for (int64_t i = 0; i < n && !host_.Quit(); ++i) host_.Frame();
    } else if (cmd.contains("game")) {
      host_.AdvanceGame(NumberIn(cmd, "game", 0, kMostFrameSeconds));
    } else {
      host_.Advance(cmd.contains("seconds") ? NumberIn(cmd, "seconds", 0, kMostFrameSeconds) : 1.0);
    }
    return Ok({{"screen", rt.CurrentScreenName()}, {"gameTime", rt.GameTime()}});
  });
  AddCommand("until", [this, &rt](const json& cmd) {
    // Frames until the named screen opens, an object shows or one hides (at most `seconds`).
    const std::string screen = cmd.value("screen", "");
    const std::string shown = cmd.value("shown", "");
    const std::string hidden = cmd.value("hidden", "");
    // The conditions given must all hold in the same check; with none given, the check passes at
    // once. The screen is looked up afresh each time because it can change between frames.
    bool done = host_.RunUntil(
        [&] {
          if (!screen.empty() && rt.CurrentScreenName() != screen) return false;
          if (!shown.empty()) {
            Object* o = rt.CurrentScreen() ? rt.CurrentScreen()->Find(shown) : nullptr;
            // An object that does not exist is not shown, while below it counts as hidden. So
            // waiting for something to hide also succeeds when its screen has gone.
            if (!o || !o->ActiveInHierarchy()) return false;
          }
          if (!hidden.empty()) {
            Object* o = rt.CurrentScreen() ? rt.CurrentScreen()->Find(hidden) : nullptr;
            if (o && o->ActiveInHierarchy()) return false;
          }
          return true;
        },
        cmd.contains("seconds") ? NumberIn(cmd, "seconds", 0, kMostFrameSeconds) : 30.0);
    if (!done) return Fail("condition not reached; screen is " + rt.CurrentScreenName());
    return Ok({{"screen", rt.CurrentScreenName()}});
  });
  AddCommand("clock", [this](const json& cmd) {
    // Every field is read, and every refusal made, before any clock moves.
    const auto seconds = [&](const char* key, double lo) { return std::chrono::seconds(WholeIn(cmd, key, lo, kMostClockSeconds)); };
    // advance, server and shift may be negative and so move a clock back; set is a point in time,
    // counted in seconds from 1970 UTC, and starts at 0.
    const auto advance = cmd.contains("advance") ? seconds("advance", -kMostClockSeconds) : std::chrono::seconds(0);
    const auto set = cmd.contains("set") ? seconds("set", 0) : std::chrono::seconds(0);
    const auto server = cmd.contains("server") ? seconds("server", -kMostClockSeconds) : std::chrono::seconds(0);
    const auto shift = cmd.contains("shift") ? seconds("shift", -kMostClockSeconds) : std::chrono::seconds(0);
    // A speed tool runs the phone's clocks up to a hundred times as fast; 1 is none.
    const double speed = cmd.contains("speed") ? NumberIn(cmd, "speed", 0.01, 100) : 1.0;
    if (cmd.contains("set") && !host_.Manual()) return Fail("only a headless game's clock can be set; move it with shift");
    if (cmd.contains("server") && !host_.CanMoveServerClock())
      return Fail("a separate hilo-server keeps its own clock; only the embedded one or the double can be moved");
    // Time passing moves every clock; the player setting the phone's clock moves its wall clock alone.
    if (cmd.contains("advance")) host_.MoveClock(advance);
    // Fields can be combined, and their order then matters: with advance 60 and set 1000 the
    // clocks first move by a minute, then the manual clock is set to 1000.
    if (cmd.contains("set")) host_.Manual()->Set(WallTime(set));
    if (cmd.contains("shift")) host_.ShiftClock(shift);
    if (cmd.contains("server")) host_.MoveServerClock(server);
    // Without the field the speed stays as it was; the 1.0 read above is only a filler.
    if (cmd.contains("speed")) host_.SetClockSpeed(speed);
    // The app reads the backend's clock when it comes back to the front: a trip away and back,
    // as a phone reports it, shows the move at once. An app already away shows it on its return.
    const bool trip = cmd.value("trip", false) && !host_.GetRuntime().Paused();
    // Focus is lost before the pause and regained after the resume, so the runtime ends up
    // unpaused and focused. No frame runs in between.
    if (trip) {
      Runtime& runtime = host_.GetRuntime();
      runtime.SetFocused(false);
      runtime.SetPaused(true);
      runtime.SetPaused(false);
      runtime.SetFocused(true);
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(host_.Svc().clock->NowUtc().time_since_epoch());
    // "trip" tells whether the trip was made, not whether it was asked for: it is false for an app
    // that was already paused.
    return Ok({{"utc", now.count()}, {"server", host_.ServerClockOffset().count()}, {"trip", trip}, {"speed", host_.ClockSpeed()}});
  });
  AddCommand("pause", [&rt](const json&) {
    rt.SetPaused(true);
    return Ok();
  });
  AddCommand("resume", [&rt](const json&) {
    rt.SetPaused(false);
    return Ok();
  });
  // Without the field this gives focus. It leaves the paused state alone, as pause and resume
  // leave the focus.
  AddCommand("focus", [&rt](const json& cmd) {
    rt.SetFocused(cmd.value("focused", true));
    return Ok();
  });
}

void Automation::AddServiceCommands() {
  Runtime& rt = host_.GetRuntime();
  AddCommand("device", [this](const json& cmd) {
    SimulatedDevice& d = host_.Device();
    // Every field is read before the phone changes.
    const bool network = cmd.value("network", d.IsInternetReachable());
    const std::string country = cmd.value("country", ""), install = cmd.value("install", ""), remove = cmd.value("remove", "");
    const bool clearEvents = cmd.value("clearEvents", false);
    // value() would also throw on a wrong type, but with a less helpful message; this answer says
    // what is expected.
    if (cmd.contains("rooted") && !cmd["rooted"].is_boolean()) return Fail("rooted is true or false");
    const bool rooted = cmd.value("rooted", d.IsRooted());
    if (cmd.contains("rooted")) d.SetRooted(rooted);
    // Settings are applied only when named, so {"cmd": "device"} just reads the phone, while an
    // explicit empty country is passed on as it is.
    if (cmd.contains("network")) d.SetInternetReachable(network);
    if (cmd.contains("country")) d.SetNetworkCountryIso(country);
    if (cmd.contains("install")) d.InstallPackage(install);
    if (cmd.contains("remove")) d.RemovePackage(remove);
    // Cleared after the changes above, so events those changes may have recorded go too.
    if (clearEvents) d.ClearEvents();
    return Ok({{"androidId", d.AndroidId()},
               {"country", d.NetworkCountryIso()},
               {"network", d.IsInternetReachable()},
               {"rooted", d.IsRooted()},
               {"packages", d.InstalledPackages()}});
  });
  AddCommand("http", [this](const json& cmd) {
    ScriptedHttpClient* http = host_.HttpDouble();
    if (!http) return Fail("HTTP is real in this mode");
    // Without a url the answer is scripted for the configured probe address.
    const std::string url = cmd.value("url", host_.Svc().config.value("probeUrl", ""));
    // The limit is 64 << 20, or 67,108,864 bytes, which keeps a mistyped size from taking up huge
    // amounts of memory.
    const size_t bytes = cmd.contains("bytes") ? static_cast<size_t>(WholeIn(cmd, "bytes", 0, 64 << 20)) : 0;
    const long status = cmd.contains("status") ? static_cast<long>(WholeIn(cmd, "status", 100, 599)) : 200;
    // unreachable wins over bytes and status, though both are still checked. A "body" then
    // replaces whatever body was made here.
    HttpResponse r = cmd.value("unreachable", false) ? ScriptedHttpClient::Unreachable() : ScriptedHttpClient::Page(bytes, status);
    if (cmd.contains("body")) r.body = cmd["body"].get<std::string>();
    // With once the response is queued for the url; otherwise it is set as the url's response.
    if (cmd.value("once", false))
      http->QueueResponse(url, r);
    else
      http->SetResponse(url, r);
    return Ok();
  });
  AddCommand("backend", [this](const json& cmd) {
    ScriptedBackend* b = host_.BackendDouble();
    if (!b) return Fail("the backend is a real server in this mode; start with --backend double to script it");
    // Every field is read, and every refusal made, before the double changes.
    for (const char* key : {"fail", "clear", "hold", "release"})
      if (cmd.contains(key) && !wire::OperationNamed(cmd[key].get<std::string>()))
        return Fail("no backend operation named " + cmd[key].get<std::string>());
    // Unknown here is a filler for a command without "fail". A bad code makes ErrorCodeOf throw at
    // this point, before the double is touched.
    const BackendErrorCode code = cmd.contains("fail") ? ErrorCodeOf(cmd) : BackendErrorCode::Unknown;
    const bool always = cmd.value("always", false);
    // The upper limit of 1e9 is below the int maximum of 2,147,483,647, so the cast keeps the
    // value.
    const int times = cmd.contains("times") ? static_cast<int>(WholeIn(cmd, "times", 1, 1e9)) : 1;
    const auto latency = cmd.contains("latencyMs") ? std::chrono::milliseconds(WholeIn(cmd, "latencyMs", 0, 3600 * 1000))
                                                   : std::chrono::milliseconds(0);
    // Balances are collected first and set at the end, so one bad code or value in the list means
    // that none of them is changed.
    std::vector<std::pair<std::string, int32_t>> balance;
    if (cmd.contains("balance")) {
      if (!cmd["balance"].is_object()) return Fail("balance is {code: value}");
      for (auto& [name, v] : cmd["balance"].items()) {
        if (std::find(currency::All.begin(), currency::All.end(), name) == currency::All.end())
          return Fail("no currency code " + name);
        balance.emplace_back(name, Int32Of(cmd["balance"], name.c_str()));
      }
      // SetBalance takes no player, so somebody has to be signed in for it to apply to.
      if (b->SignedInPlayer().empty()) return Fail("nobody is signed in to the double yet");
    }
    if (cmd.contains("fail")) {
      // always takes precedence, and times is then ignored.
      if (always)
        b->FailAlways(cmd["fail"].get<std::string>(), code);
      else
        b->FailNext(cmd["fail"].get<std::string>(), code, times);
    }
    // Comes after the failure is set: naming the same operation in fail and clear leaves it
    // cleared. hold and release follow the same order.
    if (cmd.contains("clear")) b->ClearFailures(cmd["clear"].get<std::string>());
    if (cmd.contains("latencyMs")) b->SetLatency(latency);
    if (cmd.contains("hold")) b->Hold(cmd["hold"].get<std::string>());
    if (cmd.contains("release")) b->Release(cmd["release"].get<std::string>());
    for (const auto& [name, value] : balance) b->SetBalance(name, value);
    json balances = json::object();
    // The double is asked for balances only when a player is signed in; until then the answer has
    // an empty object.
    if (!b->SignedInPlayer().empty())
      for (auto& [name, v] : b->Balances(b->SignedInPlayer())) balances[name] = v;
    return Ok({{"player", b->SignedInPlayer()}, {"balances", balances}});
  });
  AddCommand("random", [this](const json& cmd) {
    Random& r = host_.Rng();
    // The parser stores whole numbers from 0 as unsigned, so this one test refuses -1, 1.5 and "7"
    // alike.
    if (cmd.contains("seed") && !cmd["seed"].is_number_unsigned())
      return Fail("seed is a whole number from 0, not " + cmd["seed"].dump());
    std::vector<int32_t> queue;
    if (cmd.contains("queue")) {
      if (!cmd["queue"].is_array()) return Fail("queue is a list of whole numbers");
      // Int32Of reads a field of an object, so each list element is wrapped in one to get the same
      // check. A bad element throws before anything is seeded or queued.
      for (const json& v : cmd["queue"]) queue.push_back(Int32Of(json{{"queue", v}}, "queue"));
    }
    const bool clear = cmd.value("clear", false);
    if (cmd.contains("seed")) r.Seed(cmd["seed"].get<uint64_t>());
    for (int32_t v : queue) r.Queue(v);
    // Runs last: a command with queue [3, 4] and clear true queues both values and then clears the
    // queue.
    if (clear) r.ClearQueue();
    return Ok({{"queued", r.QueuedCount()}});
  });
  AddCommand("face", [this, &rt](const json& cmd) {
    const json& face = cmd.at("face");
    // The type test comes first, so get is reached only for whole numbers; 6.0 is refused as well
    // as 0 and 7.
    if (!face.is_number_integer() || face.get<int64_t>() < 1 || face.get<int64_t>() > 6)
      return Fail("a face is 1..6, not " + face.dump());
    // The draws go into the same generator that the random command fills, so the count in the
    // answer includes values queued there earlier.
    QueueFaceDraws(host_.Rng(), static_cast<int>(face.get<int64_t>()), rt.Config().layoutsDir);
    return Ok({{"queued", host_.Rng().QueuedCount()}});
  });
  // With only a key this is a plain read. Both values are read before either is written, so a
  // wrong type leaves the store untouched.
  AddCommand("store", [this](const json& cmd) {
    LocalStore& s = host_.Store();
    const std::string key = cmd.at("key").get<std::string>();
    const int32_t setInt = cmd.contains("setInt") ? Int32Of(cmd, "setInt") : 0;
    const std::string setString = cmd.value("setString", "");
    if (cmd.contains("setInt")) s.SetInt(key, setInt);
    // A key holds one value in the SQLite store: with setInt 5 and setString "x" together the text
    // stays, and GetInt then gives its fallback.
    if (cmd.contains("setString")) s.SetString(key, setString);
    // "present" tells a stored 0 or empty text from a key that is not there.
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
    // The inner min keeps the unsigned subtraction from wrapping. With a count of 120, a cursor at
    // 100 and 50 lines held, 20 are fresh and the loop starts at index 30.
    size_t fresh = cmd.value("all", false) ? lines.size() : std::min(lines.size(), total - std::min(total, logCursor_));
    // The cursor moves on with "all" too, so the next plain log command gives only what came after
    // this one.
    logCursor_ = total;
    json out = json::array();
    // The text goes out without the level prefix that state adds.
    for (size_t i = lines.size() - fresh; i < lines.size(); ++i) out.push_back(lines[i].text);
    return Ok({{"lines", out}});
  });
}

}  // namespace hilo

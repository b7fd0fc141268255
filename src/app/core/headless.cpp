/*
 * Drives a GameHost without a window, either by answering commands read from a stream or by
 * playing a fixed session and narrating it. Both entry points build an Automation over the host,
 * launch the game and then send it JSON commands. Game time moves only through those commands, so
 * a script has to advance or wait before it reads a result. The demo also hooks the log and the
 * screen-opened callback, and their lines land between the commands that cause them.
 */
#include "app/core/headless.h"

#include <iostream>
#include <string>

#include "app/core/automation.h"
#include "app/core/game_host.h"
#include "platform/log.h"

namespace hilo {

int RunHeadless(GameHost& host, std::istream& in, std::ostream& out) {
  Automation automation(host);
  host.Launch();
  std::string line;
  // Quit is tested before the read, so once a command has quit the game no further line is taken
  // from the input.
  while (!host.Quit() && std::getline(in, line)) {
    // The blank test comes first, so line[0] is read only on a line with content. Skipped lines
    // get no answer, and a '#' counts only in the first column.
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    // Flushed for each answer, so a program on the other end of a pipe can wait for it before
    // sending its next command.
    out << automation.ExecuteLine(line) << '\n' << std::flush;
  }
  return 0;
}

namespace {

// The few log lines that are a bare figure, said in words beside it.
std::string Explain(const std::string& line) {
  // An empty line also has no non-digit, so it is ruled out first.
  if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
    return "   (the connectivity probe: bytes of the probe page received)";
  if (line.rfind("Random Number Is", 0) == 0) return "   (the die's colour number, 1 to 15)";
  return {};
}

std::string TextOf(Automation& a, const std::string& object) {
  nlohmann::json r = a.Execute({{"cmd", "object"}, {"name", object}});
  return r.value("text", std::string("?"));
}

}  // namespace

int RunDemo(GameHost& host, std::ostream& out) {
  // Both hooks are set before Launch so that the first screen is reported too. They hold `out` by
  // reference and stay set on return, so the stream must outlive their use.
  host.GetLog().SetSink([&out](const LogLine& l) {
    out << "  log: " << (l.level == LogLevel::Warning ? "warning: " : l.level == LogLevel::Error ? "error: " : "") << l.text
        << Explain(l.text) << '\n';
  });
  host.GetRuntime().onScreenOpened = [&out](const std::string& s) { out << "  screen: " << s << '\n'; };
  Automation a(host);
  // Each command is printed before it runs, so what it causes follows it.
  auto run = [&](const nlohmann::json& cmd) {
    out << "> " << cmd.dump() << '\n' << std::flush;
    nlohmann::json r = a.Execute(cmd);
    if (!r.value("ok", false)) out << "  failed: " << r.value("error", std::string()) << '\n';
    return r.value("ok", false);
  };
  out << "Hi-Lo Dice headless demo (backend: " << host.BackendUrl() << ")\n";
  host.Launch();
  // The later commands press buttons of the home screen, so the session ends with 1 if it is not
  // reached.
  if (!run({{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 20}})) {
    out << "Demo stopped: the game did not reach the home screen (it is on " << host.GetRuntime().CurrentScreenName()
        << "). The backend at " << host.BackendUrl() << " could not be reached or refused the sign-in.\n";
    return 1;
  }
  run({{"cmd", "advance"}, {"seconds", 1}});
  run({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}});
  run({{"cmd", "call"}, {"handler", "GoToGameSceneButton"}});
  if (!run({{"cmd", "until"}, {"screen", "GameScene"}, {"seconds", 5}})) {
    out << "Demo stopped: the game screen did not open.\n";
    return 1;
  }
  run({{"cmd", "advance"}, {"game", 3.0}});
  // Even values of i bet LO and odd ones HI: i = 0 is printed as round 1 with LO, i = 1 as round 2
  // with HI.
  for (int i = 0; i < 6; ++i) {
    const char* bet = i % 2 ? "HiButton" : "LoButton";
    run({{"cmd", "call"}, {"handler", bet}});
    run({{"cmd", "advance"}, {"game", 3.0}});
    std::string result = "lost";
    // A round counts as won only while this object is active after the wait; an answer without
    // "active" reads as lost.
    if (nlohmann::json w = a.Execute({{"cmd", "object"}, {"name", "Win_Show_Text_Background"}}); w.value("active", false)) result = "won";
    out << "  round " << i + 1 << ": bet " << (i % 2 ? "HI" : "LO") << ", " << result << "; coins " << TextOf(a, "coinCountText")
        << ", hearts " << TextOf(a, "staminaCountText") << '\n';
  }
  run({{"cmd", "call"}, {"handler", "GoBackToHomeSceneButton"}});
  run({{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 5}});
  run({{"cmd", "advance"}, {"seconds", 1}});
  out << "Home screen: player " << TextOf(a, "nameTextValue") << ", coins " << TextOf(a, "coinsTextValue") << ", hearts "
      << TextOf(a, "staminasTextValue") << ", clicky points " << TextOf(a, "clickyPointsTextValue") << '\n';
  out << "Demo finished.\n";
  return 0;
}

}  // namespace hilo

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
  while (!host.Quit() && std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
    out << automation.ExecuteLine(line) << '\n' << std::flush;
  }
  return 0;
}

int RunDemo(GameHost& host, std::ostream& out) {
  host.GetLog().SetSink([&out](const LogLine& l) {
    out << "  log: " << (l.level == LogLevel::Warning ? "warning: " : l.level == LogLevel::Error ? "error: " : "")
        << l.text << '\n';
  });
  host.GetRuntime().onScreenOpened = [&out](const std::string& s) { out << "screen: " << s << '\n'; };
  Automation a(host);
  auto run = [&](const nlohmann::json& cmd) {
    nlohmann::json r = a.Execute(cmd);
    out << "> " << cmd.dump() << (r.value("ok", false) ? "" : "  (" + r.value("error", std::string()) + ")") << '\n';
    return r;
  };
  out << "Hi-Lo Dice headless demo (backend: " << host.BackendUrl() << ")\n";
  host.Launch();
  run({{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 20}});
  run({{"cmd", "advance"}, {"seconds", 1}});
  run({{"cmd", "call"}, {"handler", "AcceptPolicyPageButton"}});
  run({{"cmd", "call"}, {"handler", "GoToGameSceneButton"}});
  run({{"cmd", "until"}, {"screen", "GameScene"}, {"seconds", 5}});
  run({{"cmd", "advance"}, {"game", 3.0}});
  for (int i = 0; i < 6; ++i) {
    run({{"cmd", "call"}, {"handler", i % 2 ? "HiButton" : "LoButton"}});
    run({{"cmd", "advance"}, {"game", 3.0}});
  }
  run({{"cmd", "call"}, {"handler", "GoBackToHomeSceneButton"}});
  run({{"cmd", "until"}, {"screen", "HomeScene"}, {"seconds", 5}});
  run({{"cmd", "advance"}, {"seconds", 1}});
  nlohmann::json state = a.State(false);
  for (const auto& o : state["objects"])
    if (o.contains("text") && o["name"].get<std::string>().find("Value") != std::string::npos)
      out << "  " << o["name"].get<std::string>() << " = " << o["text"].get<std::string>() << '\n';
  out << "Demo finished.\n";
  return 0;
}

}  // namespace hilo

#pragma once
// The automation interface: one JSON command in, one JSON answer out. The headless driver reads
// commands as JSON lines; bots, soak tests and acceptance scenarios use it, and so can a person
// in a terminal. Every command is listed in the README.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace hilo {

class GameHost;

class Automation {
 public:
  explicit Automation(GameHost& host);

  // Runs one command; the answer always has "ok", and "error" when ok is false.
  nlohmann::json Execute(const nlohmann::json& command);
  // Parses one line and runs it; malformed JSON is answered, not thrown.
  std::string ExecuteLine(const std::string& line);

  // Extra commands (the die's face forcing lives with the die code).
  using Command = std::function<nlohmann::json(const nlohmann::json&)>;
  void AddCommand(const std::string& name, Command command) { extra_[name] = std::move(command); }

  nlohmann::json State(bool allObjects);

 private:
  GameHost& host_;
  std::map<std::string, Command> extra_;
  size_t logCursor_ = 0;
};

}  // namespace hilo

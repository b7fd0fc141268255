#pragma once
// The automation interface: one JSON command in, one JSON answer out. The headless driver reads
// commands as JSON lines; bots, soak tests, acceptance scenarios and the window's walks use it,
// and so can a person in a terminal. Every command is listed in the README.
#include <functional>
#include <map>
#include <string>
#include <vector>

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

  // The command table. A command reads its fields from the JSON object it is given and answers
  // with Ok()/Fail(); a thrown json::exception is answered as a bad command. Adding a name that
  // exists replaces it.
  using Command = std::function<nlohmann::json(const nlohmann::json&)>;
  void AddCommand(const std::string& name, Command command) { commands_[name] = std::move(command); }
  bool HasCommand(const std::string& name) const { return commands_.count(name) != 0; }
  std::vector<std::string> CommandNames() const;

  nlohmann::json State(bool allObjects);

  static nlohmann::json Ok(nlohmann::json extra = nlohmann::json::object());
  static nlohmann::json Fail(const std::string& why);

 private:
  // The built-ins, by what they drive.
  void AddPlayerCommands();   // press, call, type, back, open, quit
  void AddTimeCommands();     // advance, until, clock, pause, resume, focus
  void AddServiceCommands();  // device, http, backend, random, face, store
  void AddReadCommands();     // state, object, log
  // The first error logged since the log held `logCount` lines, or "".
  std::string ErrorSince(size_t logCount) const;

  GameHost& host_;
  std::map<std::string, Command> commands_;
  size_t logCursor_ = 0;
};

}  // namespace hilo

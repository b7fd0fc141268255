#pragma once
// A file of the game's own data folder that exists but cannot be used (no permission, an I/O
// error, a damaged file that cannot be moved aside): the game stops rather than start over
// without it, which would silently make the player a new one. The window shows `file` and `why`.
#include <stdexcept>
#include <string>

namespace hilo {

struct DataFileError : std::runtime_error {
  // `what` is the whole line for a log or a terminal.
  DataFileError(std::string file, std::string why, const std::string& what)
      : std::runtime_error(what), file(std::move(file)), why(std::move(why)) {}
  std::string file;  // the file (or folder) at fault
  std::string why;   // the system's reason, as it gave it
};

}  // namespace hilo

#pragma once
// The window's answer to a data folder the game cannot use (its store, device.json, the built-in
// server's files): a screen of its own that says which file and why, shown in place of the game
// until the player presses a key, instead of a window that never opens.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/data_file_error.h"

namespace hilo {

struct DataErrorScreenOptions {
  bool hidden = false;               // no visible window (tests)
  std::filesystem::path screenshot;  // saved once the screen is drawn
  int64_t frameLimit = 0;            // stop after this many frames (0: until a key)
  std::function<void(int64_t frame)> onFrame;  // before each frame's events (tests press keys)
};

// 0 when the screen was shown and closed by a key (or the frame limit); 1 when no window could
// open (the caller has already said why on the terminal).
int ShowDataFileError(const DataFileError& error, const DataErrorScreenOptions& options = {});

}  // namespace hilo

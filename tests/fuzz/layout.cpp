// Fuzz target: the layout loader over one screen file (its includes are looked up beside it).
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = [] {
    // A memory-backed folder when there is one: a million runs write the file a million times.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    auto dir = base / ("hilo-fuzz-layout-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    static const std::filesystem::path* made = new std::filesystem::path(dir);  // outlives every destructor
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*made, ec);
    });
    return dir / "FuzzScene.json";
  }();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    hilo::LoadLayout(file);
  } catch (const hilo::LayoutError&) {
  }
  return 0;
}

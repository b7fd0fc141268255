#pragma once
// Where a program finds its read-only data (the screen layouts, the title and operator files).
// Nothing is compiled in from the checkout it was built in: an installed prefix or an unpacked
// package works wherever it is put, and a build folder runs against its own checkout.
#include <filesystem>
#include <string>
#include <vector>

namespace hilo::install {

// The folder of the running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path ExecutableDir();

// The checkout a build folder was made from, read from the file the build writes at its top
// ("hilo-source-root", never installed) when `exeDir` or one of its two parents holds it;
// empty otherwise.
std::filesystem::path BuildSourceRoot(const std::filesystem::path& exeDir);

struct DataDirQuery {
  const char* envVar = nullptr;        // e.g. "HILO_LAYOUTS": when set, taken as it is
  std::vector<std::string> installed;  // below the prefix (the executable's folder's parent): "share/hilo/layouts"
  std::string inCheckout;              // below a build folder's checkout: "layouts"
  std::string probe;                   // a file the folder must hold to count: "StartScene.json"
};

// $envVar when set; else the first `installed` folder holding `probe`; else the build folder's
// checkout's; empty when none is there. A command-line flag goes before all of this: the caller's.
std::filesystem::path FindDataDir(const DataDirQuery& query, const std::filesystem::path& exeDir = ExecutableDir());

}  // namespace hilo::install

/*
 * Finds the data folder at run time by trying the environment variable, then the installed
 * folders, then the checkout named by a build marker. An empty path means "not found" in all three
 * functions, so callers must test for it.
 */
#include "install/data_paths.h"

#include <cstdlib>
#include <fstream>

namespace hilo::install {

namespace fs = std::filesystem;

fs::path ExecutableDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

fs::path BuildSourceRoot(const fs::path& exeDir) {
  if (exeDir.empty()) return {};
  fs::path dir = exeDir;
  // With /a/b/c this tries /a/b/c, /a/b and /a. The root is its own parent, so the loop stops
  // there.
  for (int up = 0; up < 3; ++up, dir = dir.parent_path()) {
    std::ifstream marker(dir / "hilo-source-root");
    std::string root;
    if (marker && std::getline(marker, root) && !root.empty()) return root;
    if (dir == dir.root_path()) break;
  }
  return {};
}

fs::path FindDataDir(const DataDirQuery& query, const fs::path& exeDir) {
  // An unset or empty variable falls through; any other value is returned without the probe test.
  if (query.envVar)
    if (const char* env = std::getenv(query.envVar); env && *env) return env;
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing.
  const auto holds = [&](const fs::path& dir) { return fs::exists(dir / query.probe, ec); };
  if (!exeDir.empty()) {
    const fs::path prefix = exeDir.parent_path();
    for (const std::string& below : query.installed)
      if (holds(prefix / below)) return prefix / below;
    if (const fs::path root = BuildSourceRoot(exeDir); !root.empty() && holds(root / query.inCheckout))
      return root / query.inCheckout;
  }
  return {};
}

}  // namespace hilo::install

/*
 * Builds the version text from the two build-supplied strings; "hilo" gives "hilo 1.0.0 (commit
 * unknown)" outside git.
 */
#include "install/version.h"

namespace hilo::install {

std::string VersionLine(const std::string& program) {
  return program + " " + Version() + " (commit " + Commit() + ")";
}

}  // namespace hilo::install

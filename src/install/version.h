#pragma once
// The version of this build and the commit it was built from (written by the build, see
// cmake/version.cmake).
#include <string>

namespace hilo::install {

const char* Version();  // "1.0.0"
const char* Commit();   // "3f2a9c1d0b7e", with "-dirty" when the tree had changes; "unknown" outside git

// "<program> <version> (commit <commit>)": what --version prints.
std::string VersionLine(const std::string& program);

}  // namespace hilo::install

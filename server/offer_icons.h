#pragma once
// The app icons the offer document points at: PNG files of the operator folder's icons/
// sub-folder, served under /icons/<file>.png.
#include <optional>
#include <string>

namespace hilo::server {

// A safe icon file name: letters, digits, '.', '-', '_', ending in ".png", no "..".
bool IsIconFileName(const std::string& name);
// The bytes of icon `name` in `iconsDir`; nothing for an unsafe name or a missing file.
std::optional<std::string> ReadOfferIcon(const std::string& iconsDir, const std::string& name);

}  // namespace hilo::server

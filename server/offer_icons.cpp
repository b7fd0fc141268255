/*
 * Reads an icon's bytes from the icons folder, checking the name first so that it cannot contain a
 * path separator or climb upwards.
 */
#include "server/offer_icons.h"

#include <fstream>
#include <sstream>

namespace hilo::server {

bool IsIconFileName(const std::string& name) {
  // The shortest name is one character plus ".png". The ending is case-sensitive: "a.png" passes,
  // "a.PNG" does not.
  if (name.size() < 5 || name.size() > 128 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  if (name.find("..") != std::string::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> ReadOfferIcon(const std::string& iconsDir, const std::string& name) {
  if (!IsIconFileName(name)) return std::nullopt;
  std::ifstream in(iconsDir + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace hilo::server

#pragma once
// The app icons the offer document points at: PNG files of the operator folder's icons/
// sub-folder, served under /icons/<file>.png.
#include <string>

namespace httplib {
class Server;
}

namespace hilo::server {

// A safe icon file name: letters, digits, '.', '-', '_', ending in ".png", no "..".
bool IsIconFileName(const std::string& name);
void AddOfferIconRoutes(httplib::Server& server, const std::string& iconsDir);

}  // namespace hilo::server

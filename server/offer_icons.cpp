#include "server/offer_icons.h"

#include <httplib.h>

#include <fstream>
#include <sstream>

namespace hilo::server {

bool IsIconFileName(const std::string& name) {
  if (name.size() < 5 || name.size() > 128 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  if (name.find("..") != std::string::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

void AddOfferIconRoutes(httplib::Server& server, const std::string& iconsDir) {
  server.Get(R"(/icons/([^/]+))", [iconsDir](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1].str();
    if (!IsIconFileName(name)) {
      res.status = 404;
      res.set_content("no such icon", "text/plain");
      return;
    }
    std::ifstream in(iconsDir + "/" + name, std::ios::binary);
    if (!in) {
      res.status = 404;
      res.set_content("no such icon", "text/plain");
      return;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    res.set_content(bytes.str(), "image/png");
  });
}

}  // namespace hilo::server

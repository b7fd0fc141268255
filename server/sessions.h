#pragma once
// Session tickets: 256 random bits handed out at sign-in and carried by every later call.
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/context.h"

namespace hilo::server {

class Sessions {
 public:
  explicit Sessions(const ServiceContext& context) : context_(context) {}
  // A new ticket for the player.
  std::string Open(const std::string& playerId);
  // The player a ticket acts for; nothing when it is unknown or expired.
  std::optional<std::string> PlayerFor(std::string_view ticket) const;

 private:
  struct Session {
    std::string playerId;
    int64_t signedInMs = 0;
  };
  int64_t LifetimeMs() const { return context_.config.limits.sessionHours * 3600 * 1000; }

  const ServiceContext& context_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Session> sessions_;
  size_t signInsSincePurge_ = 0;
};

// Random bytes as hex digits.
std::string RandomHex(size_t bytes, bool upper);

}  // namespace hilo::server

#include "server/sessions.h"

#include <sodium.h>

#include <mutex>
#include <vector>

namespace hilo::server {

std::string RandomHex(size_t bytes, bool upper) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  sodium_memzero(raw.data(), raw.size());
  return out;
}

std::string Sessions::Open(const std::string& playerId) {
  std::string ticket = RandomHex(32, false);  // 256 bits
  int64_t now = context_.NowMs();
  std::unique_lock lock(mutex_);
  // Expired tickets are dropped now and then, so that sign-ins cannot grow the table forever.
  if (++signInsSincePurge_ >= 4096) {
    signInsSincePurge_ = 0;
    std::erase_if(sessions_, [&](const auto& kv) { return now - kv.second.signedInMs > LifetimeMs(); });
  }
  sessions_[ticket] = Session{playerId, now};
  return ticket;
}

std::optional<std::string> Sessions::PlayerFor(std::string_view ticket) const {
  if (ticket.empty()) return std::nullopt;
  std::shared_lock lock(mutex_);
  auto it = sessions_.find(std::string(ticket));
  if (it == sessions_.end()) return std::nullopt;
  if (context_.NowMs() - it->second.signedInMs > LifetimeMs()) return std::nullopt;
  return it->second.playerId;
}

}  // namespace hilo::server

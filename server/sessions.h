#pragma once
// Session tickets: 256 random bits handed out at sign-in and carried by every later call. They
// are kept in the sessions file as hashes (a copy of the file signs nobody in), with an expiry
// and at most `maxSessionsPerPlayer` per player, so a restart or a second instance keeps them.
// Lookups are cached briefly; a session dropped by another instance may live on here that long.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/context.h"

namespace hilo::server {

class Sessions {
 public:
  explicit Sessions(const ServiceContext& context) : context_(context) {}
  // A new ticket for the player, durable before it is answered.
  std::string Open(const std::string& playerId);
  // The player a ticket acts for; nothing when it is unknown or expired.
  std::optional<std::string> PlayerFor(std::string_view ticket) const;

  static std::string HashOf(std::string_view ticket);

 private:
  // A ticket's SHA-256, as the cache's key: the hex form is only needed to read the file.
  using Digest = std::array<unsigned char, 32>;
  struct DigestHash {
    // The digest is uniformly random already: any eight of its bytes make a good hash.
    size_t operator()(const Digest& d) const {
      size_t h;
      std::memcpy(&h, d.data(), sizeof h);
      return h;
    }
  };
  static Digest DigestOf(std::string_view ticket);
  static std::string Hex(const Digest& digest);
  static std::optional<Digest> FromHex(std::string_view hex);

  struct Cached {
    std::string playerId;
    int64_t expiresMs = 0;
    int64_t checkedMs = 0;
  };
  int64_t LifetimeMs() const { return context_.config.limits.sessionHours * 3600 * 1000; }

  // The cache in parts, each with its own lock, chosen by a byte of the digest: the network
  // threads look up different players' tickets at once and seldom meet on one lock.
  static constexpr size_t kParts = 16;
  struct Part {
    std::mutex mutex;
    std::unordered_map<Digest, Cached, DigestHash> cache;  // by ticket digest, with `mutex`
  };
  Part& PartOf(const Digest& digest) const { return parts_[digest[31] % kParts]; }

  const ServiceContext& context_;
  mutable std::array<Part, kParts> parts_;
  std::atomic<uint64_t> opened_{0};
};

// Random bytes as hex digits.
std::string RandomHex(size_t bytes, bool upper);

}  // namespace hilo::server

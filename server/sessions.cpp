/*
 * Issues sign-in tickets and turns them back into player ids. Open stores a ticket's hash, then
 * caches the session; PlayerFor asks the cache first and otherwise reads storage and refills the
 * cache. A part's lock is held only around its map, not during storage work.
 */
#include "server/sessions.h"

#include <sodium.h>

#include <vector>

#include "server/ledger.h"

namespace hilo::server {

namespace {
constexpr int64_t kCacheMs = 30'000;
constexpr size_t kCacheEntries = 1 << 16;
constexpr char kTicketSeparator = '.';
}  // namespace

// Each byte gives two digits, high half first: 0xAF becomes AF, or af without `upper`, so 32 bytes
// make 64 digits. The returned text still holds the secret after the raw bytes are wiped.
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

Sessions::Digest Sessions::DigestOf(std::string_view ticket) {
  static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Digest>);
  Digest digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(ticket.data()), ticket.size());
  return digest;
}

std::string Sessions::Hex(const Digest& digest) {
  char hex[sizeof(Digest) * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
  return hex;
}

// Takes exactly 64 hex digits: sodium_hex2bin refuses stray characters, odd counts and overlong
// input, and the length check catches short input.
std::optional<Sessions::Digest> Sessions::FromHex(std::string_view hex) {
  Digest digest;
  size_t length = 0;
  if (sodium_hex2bin(digest.data(), digest.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
      length != digest.size())
    return std::nullopt;
  return digest;
}

std::string Sessions::HashOf(std::string_view ticket) { return Hex(DigestOf(ticket)); }

std::string Sessions::Open(const std::string& playerId) {
  // The ticket names its player before 256 random bits, so that finding its session reads the
  // player's rows only (a distributed engine keeps them on the player's node). Only its hash is
  // stored, and the hash covers the name: a ticket with another player's name finds nothing.
  std::string ticket = playerId + kTicketSeparator + RandomHex(32, false);
  const Digest digest = DigestOf(ticket);
  std::string hash = Hex(digest);
  int64_t now = context_.NowMs();
  int64_t expires = now + LifetimeMs();
  // fetch_add returns the count before this call, so the 256th, 512th and so on sweep.
  const bool purge = (opened_.fetch_add(1, std::memory_order_relaxed) + 1) % 256 == 0;
  std::vector<std::string> dropped;
  ThrowIf(context_.storage.Sessions().Write([&](Db& db) -> WorkResult {
    ledger::AddSession(db, hash, playerId, now, expires);
    // Assigned, not appended: after a failed group commit the store runs this unit again, and only
    // the last run's list counts.
    dropped = ledger::DropOldestSessions(db, playerId, context_.config.limits.maxSessionsPerPlayer);
    return std::nullopt;
  }));
  // The sweep of expired sessions runs on its own, after the sign-in's change: it spans players.
  if (purge)
    (void)context_.storage.Sessions().Write([&](Db& db) -> WorkResult {
      ledger::PurgeSessions(db, now, 1000);
      return std::nullopt;
    });
  // Left in the cache, a dropped ticket could be accepted for up to 30 seconds more. Each lock
  // ends with its iteration, so a part shared with the new digest is not locked twice.
  for (const auto& h : dropped)
    if (auto d = FromHex(h)) {
      Part& part = PartOf(*d);
      std::lock_guard lock(part.mutex);
      part.cache.erase(*d);
    }
  Part& part = PartOf(digest);
  std::lock_guard lock(part.mutex);
  // A part holds at most 65536 / 16 = 4096 entries; a full one is emptied whole, which costs only
  // fresh reads.
  if (part.cache.size() >= kCacheEntries / kParts) part.cache.clear();
  part.cache[digest] = Cached{playerId, expires, now};  // the first call after a sign-in needs no read
  return ticket;
}

std::optional<std::string> Sessions::PlayerFor(std::string_view ticket) const {
  if (ticket.empty() || ticket.size() > 256) return std::nullopt;
  const Digest digest = DigestOf(ticket);
  int64_t now = context_.NowMs();
  Part& part = PartOf(digest);
  {
    std::lock_guard lock(part.mutex);
    auto it = part.cache.find(digest);
    // An entry checked at 100,000 ms serves until 129,999. If the clock was set back before the
    // check time, storage is read again.
    if (it != part.cache.end() && now - it->second.checkedMs < kCacheMs && now >= it->second.checkedMs) {
      if (now >= it->second.expiresMs) return std::nullopt;
      return it->second.playerId;
    }
  }
  const std::string hash = Hex(digest);
  const auto separator = ticket.find(kTicketSeparator);
  const std::string_view named = separator == std::string_view::npos ? std::string_view() : ticket.substr(0, separator);
  auto row = context_.storage.Sessions().Read([&](Db& db) { return ledger::FindSession(db, hash, named); });
  if (!row || now >= row->expiresMs) return std::nullopt;
  std::lock_guard lock(part.mutex);
  if (part.cache.size() >= kCacheEntries / kParts) part.cache.clear();
  part.cache[digest] = Cached{row->playerId, row->expiresMs, now};
  return row->playerId;
}

}  // namespace hilo::server

#include "server/sessions.h"

#include <sodium.h>

#include <vector>

#include "server/ledger.h"

namespace hilo::server {

namespace {
constexpr int64_t kCacheMs = 30'000;
constexpr size_t kCacheEntries = 1 << 16;
}  // namespace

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

std::string Sessions::HashOf(std::string_view ticket) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(ticket.data()), ticket.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string Sessions::Open(const std::string& playerId) {
  std::string ticket = RandomHex(32, false);  // 256 bits
  std::string hash = HashOf(ticket);
  int64_t now = context_.NowMs();
  int64_t expires = now + LifetimeMs();
  bool purge;
  {
    std::lock_guard lock(mutex_);
    purge = (++opened_ % 256) == 0;
  }
  std::vector<std::string> dropped;
  ThrowIf(context_.storage.Sessions().Write([&](Db& db) -> WorkResult {
    ledger::AddSession(db, hash, playerId, now, expires);
    dropped = ledger::DropOldestSessions(db, playerId, context_.config.limits.maxSessionsPerPlayer);
    if (purge) ledger::PurgeSessions(db, now, 1000);
    return std::nullopt;
  }));
  std::lock_guard lock(mutex_);
  for (const auto& h : dropped) cache_.erase(h);
  if (cache_.size() >= kCacheEntries) cache_.clear();
  cache_[hash] = Cached{playerId, expires, now};  // the first call after a sign-in needs no read
  return ticket;
}

std::optional<std::string> Sessions::PlayerFor(std::string_view ticket) const {
  if (ticket.empty() || ticket.size() > 256) return std::nullopt;
  std::string hash = HashOf(ticket);
  int64_t now = context_.NowMs();
  {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(hash);
    if (it != cache_.end() && now - it->second.checkedMs < kCacheMs && now >= it->second.checkedMs) {
      if (now >= it->second.expiresMs) return std::nullopt;
      return it->second.playerId;
    }
  }
  auto row = context_.storage.Sessions().Read([&](Db& db) { return ledger::FindSession(db, hash); });
  if (!row || now >= row->expiresMs) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (cache_.size() >= kCacheEntries) cache_.clear();
  cache_[hash] = Cached{row->playerId, row->expiresMs, now};
  return row->playerId;
}

}  // namespace hilo::server

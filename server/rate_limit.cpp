#include "server/rate_limit.h"

#include <algorithm>

namespace hilo::server {

RateLimiter::Bucket& RateLimiter::Refill(const std::string& key) {
  auto now = std::chrono::steady_clock::now();
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    // A full table is forgotten at once rather than grown: every bucket starts full again, which
    // only ever errs towards letting a caller in.
    if (buckets_.size() >= maxKeys_) buckets_.clear();
    it = buckets_.emplace(key, Bucket{burst_, now}).first;
  }
  Bucket& b = it->second;
  double seconds = std::chrono::duration<double>(now - b.last).count();
  b.tokens = std::min(burst_, b.tokens + seconds * perSecond_);
  b.last = now;
  return b;
}

bool RateLimiter::Has(const std::string& key) {
  std::lock_guard lock(mutex_);
  return Refill(key).tokens >= 1;
}

bool RateLimiter::Take(const std::string& key) {
  std::lock_guard lock(mutex_);
  Bucket& b = Refill(key);
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

void RateLimiter::Give(const std::string& key) {
  std::lock_guard lock(mutex_);
  Bucket& b = Refill(key);
  b.tokens = std::min(burst_, b.tokens + 1);
}

}  // namespace hilo::server

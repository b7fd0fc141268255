#include "server/rate_limit.h"

#include <algorithm>
#include <vector>

namespace hilo::server {

RateLimiter::Bucket& RateLimiter::Refill(const std::string& key) {
  auto now = std::chrono::steady_clock::now();
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxKeys_) MakeRoom(now);
    it = buckets_.emplace(key, Bucket{burst_, now}).first;
  }
  Bucket& b = it->second;
  double seconds = std::chrono::duration<double>(now - b.last).count();
  b.tokens = std::min(burst_, b.tokens + seconds * perSecond_);
  b.last = now;
  return b;
}

void RateLimiter::MakeRoom(std::chrono::steady_clock::time_point now) {
  // A bucket that has filled up again says nothing a new one would not: those go first. Never the
  // whole table: a caller could then wipe its own throttle by spraying new keys (sign-ins to
  // accounts that do not exist, say). When most buckets are still draining (many callers at their
  // limit at once), the fullest eighth goes, the ones nearest to letting their caller in anyway;
  // an eighth at a time keeps the cost of a new key constant on average.
  std::vector<std::pair<double, const std::string*>> byTokens;
  byTokens.reserve(buckets_.size());
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    const double seconds = std::chrono::duration<double>(now - it->second.last).count();
    const double tokens = std::min(burst_, it->second.tokens + seconds * perSecond_);
    if (tokens >= burst_) {
      it = buckets_.erase(it);
    } else {
      byTokens.emplace_back(tokens, &it->first);
      ++it;
    }
  }
  const size_t room = std::max<size_t>(1, maxKeys_ / 8);
  if (buckets_.size() + room <= maxKeys_) return;
  const size_t drop = std::min(byTokens.size(), buckets_.size() + room - maxKeys_);
  std::nth_element(byTokens.begin(), byTokens.begin() + static_cast<std::ptrdiff_t>(drop), byTokens.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> victims;
  victims.reserve(drop);
  for (size_t i = 0; i < drop; ++i) victims.push_back(*byTokens[i].second);
  for (const auto& k : victims) buckets_.erase(k);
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

/*
 * Refuses currency grants that are too large or too frequent: a size check comes first, then a
 * sliding one-minute window of timestamps per player and code.
 */
#include "server/currency_limits.h"

namespace hilo::server {

namespace {
constexpr int64_t kMinuteMs = 60 * 1000;
}

std::optional<ApiError> AddLimiter::CheckSize(const std::string& code, int32_t amount) const {
  auto it = limits_.find(code);
  if (it != limits_.end() && it->second.maxAdd && amount > *it->second.maxAdd)
    return ApiError{ErrorCode::AmountAboveLimit, code + " may not grow by more than " + std::to_string(*it->second.maxAdd) + " at once"};
  return std::nullopt;
}

std::optional<ApiError> AddLimiter::Admit(const std::string& playerId, const std::string& code, int32_t amount,
                                          int64_t nowMs) {
  auto it = limits_.find(code);
  if (it == limits_.end()) return std::nullopt;
  const CurrencyLimit& limit = it->second;
  if (limit.maxAdd && amount > *limit.maxAdd)
    return ApiError{ErrorCode::AmountAboveLimit, code + " may not grow by more than " + std::to_string(*limit.maxAdd) + " at once"};
  if (!limit.maxAddsPerMinute) return std::nullopt;

  std::lock_guard lock(mutex_);
  // Players who stopped adding are forgotten once a minute, so the table stays the size of the
  // last minute's players.
  if (nowMs - lastPurgeMs_ > kMinuteMs) {
    lastPurgeMs_ = nowMs;
    // The newest time is at the back, so an entry goes only once all its adds have expired.
    std::erase_if(recent_, [&](const auto& kv) { return kv.second.empty() || nowMs - kv.second.back() >= kMinuteMs; });
  }
  // The separator keeps player "a" with code "bc" apart from "ab" with "c".
  auto& times = recent_[playerId + '\x1f' + code];
  while (!times.empty() && nowMs - times.front() >= kMinuteMs) times.pop_front();
  // With a limit of 2, adds at 0 s and 30 s refuse one at 59 s but allow it at 60 s. Refusals are
  // not recorded, so retrying never lengthens the wait.
  if (times.size() >= static_cast<size_t>(*limit.maxAddsPerMinute))
    return ApiError{ErrorCode::RateLimitExceeded, "too many " + code + " adds this minute"};
  times.push_back(nowMs);
  return std::nullopt;
}

}  // namespace hilo::server

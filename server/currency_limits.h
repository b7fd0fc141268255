#pragma once
// Per-currency limits on grants: the largest amount one AddCurrency may add and how many adds of
// a currency one player may make in a minute. A client that could otherwise add any amount at
// any rate is held to what the game's own grants need.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/errors.h"
#include "server/payout_config.h"

namespace hilo::server {

class AddLimiter {
 public:
  explicit AddLimiter(const std::map<std::string, CurrencyLimit>& limits) : limits_(limits) {}

  // Nothing when the add may go ahead (and it is then counted); otherwise the refusal.
  std::optional<ApiError> Admit(const std::string& playerId, const std::string& code, int32_t amount, int64_t nowMs);
  // The size check of Admit alone, and the per-minute figure (for a count kept elsewhere).
  std::optional<ApiError> CheckSize(const std::string& code, int32_t amount) const;
  std::optional<int64_t> AddsPerMinute(const std::string& code) const {
    auto it = limits_.find(code);
    if (it == limits_.end() || !it->second.maxAddsPerMinute) return std::nullopt;
    return *it->second.maxAddsPerMinute;
  }
  // True when Admit counts the adds of this code (a per-minute limit applies).
  bool CountsAdds(const std::string& code) const {
    auto it = limits_.find(code);
    return it != limits_.end() && it->second.maxAddsPerMinute.has_value();
  }

 private:
  const std::map<std::string, CurrencyLimit>& limits_;
  std::mutex mutex_;
  // Times of the adds of the last minute, by player and code.
  std::unordered_map<std::string, std::deque<int64_t>> recent_;
  int64_t lastPurgeMs_ = 0;
};

}  // namespace hilo::server

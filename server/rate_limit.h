#pragma once
// Token buckets by key (a remote address, an account): `burst` at once, then `perSecond`. Timed
// by the steady clock, not the title's clock: the limits protect this machine's time.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace hilo::server {

class RateLimiter {
 public:
  RateLimiter(double burst, double perSecond, size_t maxKeys = 1 << 16)
      : burst_(burst), perSecond_(perSecond), maxKeys_(maxKeys) {}

  // Whether a token is there, without taking it.
  bool Has(const std::string& key);
  // Takes a token; false (and nothing taken) when the bucket is empty.
  bool Take(const std::string& key);
  // Puts back a token taken for something that turned out not to count.
  void Give(const std::string& key);

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  Bucket& Refill(const std::string& key);
  // Called with a full table before a new key goes in.
  void MakeRoom(std::chrono::steady_clock::time_point now);

  double burst_, perSecond_;
  size_t maxKeys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace hilo::server

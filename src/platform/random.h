#pragma once
// The one source of randomness. Tests and automation queue the next draws so that a chosen
// outcome comes about through the real code path (a die landing on a face through the physics).
#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>

namespace hilo {

class Random {
 public:
  explicit Random(uint64_t seed = std::random_device{}()) : engine_(seed) {}

  void Seed(uint64_t seed) { engine_.seed(seed); }

  // Uniform integer in [lo, hi], both ends included. A queued draw is used first; it must lie
  // in the range asked for.
  int32_t Range(int32_t lo, int32_t hi) {
    if (!queued_.empty()) {
      int32_t v = queued_.front();
      queued_.pop_front();
      if (v < lo || v > hi) {
        throw std::out_of_range("queued draw " + std::to_string(v) + " outside [" +
                                std::to_string(lo) + ", " + std::to_string(hi) + "]");
      }
      return v;
    }
    return std::uniform_int_distribution<int32_t>(lo, hi)(engine_);
  }

  // A draw that never takes a queued value: for what is drawn every frame or every contact
  // whatever the player does (the throw marker's turn, a drop sound), so that queued draws wait
  // for the decision they were queued for however many frames pass before it.
  int32_t Ambient(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(engine_); }

  void Queue(int32_t value) { queued_.push_back(value); }
  void ClearQueue() { queued_.clear(); }
  size_t QueuedCount() const { return queued_.size(); }

 private:
  std::mt19937_64 engine_;
  std::deque<int32_t> queued_;
};

}  // namespace hilo

#pragma once
// Argon2id password hashes (libsodium). Hashing is slow and memory hungry on purpose, so it runs
// on a few threads of its own behind a short queue: a flood of sign-ins waits there or is turned
// away at once (ServiceUnavailable), and never takes the request threads or the memory with it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/title_config.h"

namespace hilo::server {

class PasswordHasher {
 public:
  explicit PasswordHasher(PasswordHashing settings);
  ~PasswordHasher();
  // Both throw ApiError ServiceUnavailable when the queue is full; Hash throws
  // std::runtime_error when the hash cannot be made (out of memory).
  std::string Hash(std::string_view password);
  bool Verify(const std::string& hash, std::string_view password);

 private:
  // Runs `job` on a hashing thread and waits for it.
  void RunQueued(const std::function<void()>& job);
  void Work();

  PasswordHashing settings_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace hilo::server

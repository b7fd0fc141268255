#pragma once
// Argon2id password hashes (libsodium). Hashing is slow and memory hungry on purpose, so it runs
// on a few threads of its own behind a short queue: a flood of sign-ins waits there or is turned
// away at once (ServiceUnavailable), and never takes the request threads or the memory with it.
// The queue is shared fairly between client addresses: each may have only a few waiting and a
// few hashing, and the waiting are served an address at a time in turn, so a flood from one
// address leaves threads free for another's sign-in instead of making it wait behind the flood.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/title_config.h"

namespace hilo::server {

class PasswordHasher {
 public:
  explicit PasswordHasher(PasswordHashing settings);
  ~PasswordHasher();
  // For the client at `address` (its key: server/connection_table.h's ConnectionKey). Both throw
  // ApiError ServiceUnavailable when the queue, or the address's share of it, is full; Hash
  // throws std::runtime_error when the hash cannot be made (out of memory).
  std::string Hash(std::string_view password, const std::string& address);
  bool Verify(const std::string& hash, std::string_view password, const std::string& address);

  // Jobs waiting, and jobs hashing, all told; for tests.
  size_t Waiting() const;
  size_t Hashing() const;

 private:
  // Runs `job` on a hashing thread and waits for it.
  void RunQueued(const std::function<void()>& job, const std::string& address);
  void Work();

  PasswordHashing settings_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  // The waiting jobs by address, and the addresses that have any in the order of their turns.
  std::unordered_map<std::string, std::deque<std::function<void()>>> waiting_;
  std::deque<std::string> turns_;
  std::unordered_map<std::string, unsigned> running_;  // hashing now, by address
  size_t waitingCount_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace hilo::server

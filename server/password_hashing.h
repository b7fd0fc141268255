#pragma once
// Argon2id password hashes (libsodium). Hashing is slow and memory hungry on purpose, so only a
// few run at once, and never on a store's writer thread.
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "server/title_config.h"

namespace hilo::server {

class PasswordHasher {
 public:
  explicit PasswordHasher(PasswordHashing settings);
  // Throws std::runtime_error when the hash cannot be made (out of memory).
  std::string Hash(std::string_view password);
  bool Verify(const std::string& hash, std::string_view password);

 private:
  void Acquire();
  void Release();

  PasswordHashing settings_;
  std::mutex mutex_;
  std::condition_variable cv_;
  unsigned inUse_ = 0;
};

}  // namespace hilo::server

#include "server/password_hashing.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace hilo::server {

PasswordHasher::PasswordHasher(PasswordHashing settings) : settings_(settings) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  if (settings_.maxConcurrent == 0) settings_.maxConcurrent = 1;
}

void PasswordHasher::Acquire() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return inUse_ < settings_.maxConcurrent; });
  ++inUse_;
}

void PasswordHasher::Release() {
  {
    std::lock_guard lock(mutex_);
    --inUse_;
  }
  cv_.notify_one();
}

std::string PasswordHasher::Hash(std::string_view password) {
  auto ops = std::max<unsigned long long>(settings_.opsLimit, crypto_pwhash_OPSLIMIT_MIN);
  auto mem = std::max<size_t>(settings_.memLimitBytes, crypto_pwhash_MEMLIMIT_MIN);
  char out[crypto_pwhash_STRBYTES];
  Acquire();
  int rc = crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13);
  Release();
  if (rc != 0) throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool PasswordHasher::Verify(const std::string& hash, std::string_view password) {
  Acquire();
  int rc = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size());
  Release();
  return rc == 0;
}

}  // namespace hilo::server

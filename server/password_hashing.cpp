/*
 * Runs libsodium's Argon2id on a fixed set of worker threads fed by one bounded queue. Hash and
 * Verify each hand a closure to RunQueued, which blocks the calling thread until a worker in Work
 * has run it, so the results can sit in the caller's locals. mutex_ guards the queue and
 * stopping_, while completion uses a lock local to the call.
 */
#include "server/password_hashing.h"

#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "server/errors.h"

namespace hilo::server {

PasswordHasher::PasswordHasher(PasswordHashing settings) : settings_(settings) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  // At least one thread, or a queued call would wait for good.
  for (unsigned i = 0; i < std::max(1u, settings_.maxConcurrent); ++i)
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "hilo-hash");
      Work();
    });
}

PasswordHasher::~PasswordHasher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void PasswordHasher::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so other workers can take jobs meanwhile.
    job();
  }
}

void PasswordHasher::RunQueued(const std::function<void()>& job) {
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= settings_.maxQueued)
      throw ApiError{ErrorCode::ServiceUnavailable, "too many sign-ins at once; try again shortly"};
    // The closure refers to this stack frame, so the function must not return before `done` is
    // set.
    queue_.push_back([&] {
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      // Notifying under doneMutex keeps the waiter from returning and destroying doneCv while it
      // is still in use.
      std::lock_guard doneLock(doneMutex);
      done = true;
      doneCv.notify_one();
    });
  }
  cv_.notify_one();
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

std::string PasswordHasher::Hash(std::string_view password) {
  auto ops = std::max<unsigned long long>(settings_.opsLimit, crypto_pwhash_OPSLIMIT_MIN);
  auto mem = std::max<size_t>(settings_.memLimitBytes, crypto_pwhash_MEMLIMIT_MIN);
  char out[crypto_pwhash_STRBYTES];
  int rc = -1;
  RunQueued([&] {
    rc = crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13);
  });
  if (rc != 0) throw std::runtime_error("password hashing ran out of memory");
  return out;
}

// A malformed hash gives false just as a wrong password does.
bool PasswordHasher::Verify(const std::string& hash, std::string_view password) {
  int rc = -1;
  RunQueued([&] { rc = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()); });
  return rc == 0;
}

}  // namespace hilo::server

/*
 * Runs Argon2id work on a fixed set of threads while the calling thread waits for the result. Hash
 * and Verify wrap their libsodium call in a job and pass it to RunQueued, which refuses it or
 * queues it under the client's address. Work picks jobs by turns over the addresses. mutex_ guards
 * the queues and counters and is released while a job runs.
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
  // At least one thread starts even with a setting of 0, or a queued caller would wait forever.
  // threads_ is the last member, so all that Work uses is built before a thread starts.
  for (unsigned i = 0; i < std::max(1u, settings_.maxConcurrent); ++i)
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "hilo-hash");
      Work();
    });
}

PasswordHasher::~PasswordHasher() {
  {
    // The workers finish the queued jobs before they return, so callers blocked in RunQueued still
    // get their answer.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void PasswordHasher::Work() {
  // At least 1 and at most the thread count: a share of 0 becomes 1, and 8 with four threads
  // becomes 4.
  const unsigned share = std::clamp(settings_.maxConcurrentPerAddress, 1u, std::max(1u, settings_.maxConcurrent));
  for (;;) {
    std::function<void()> job;
    std::string address;
    {
      std::unique_lock lock(mutex_);
      // The first address in line that is not already hashing its share.
      auto next = turns_.end();
      // While stopping, jobs held back by their address's share still count as waiting, so `next`
      // is the end here only once the queue is empty.
      cv_.wait(lock, [&] {
        next = std::find_if(turns_.begin(), turns_.end(), [&](const std::string& a) {
          auto r = running_.find(a);
          return r == running_.end() || r->second < share;
        });
        return next != turns_.end() || (stopping_ && waitingCount_ == 0);
      });
      if (next == turns_.end()) return;  // stopping and drained
      // It gives its oldest job, and goes to the back of the line if it has more.
      address = std::move(*next);
      // With one thread, three jobs queued from A and then one from B run as A, B, A, A.
      turns_.erase(next);
      auto it = waiting_.find(address);
      job = std::move(it->second.front());
      it->second.pop_front();
      --waitingCount_;
      ++running_[address];
      if (it->second.empty()) waiting_.erase(it);
      else turns_.push_back(address);
    }
    job();
    {
      std::lock_guard lock(mutex_);
      // Entries that reach zero are dropped, so the map holds only addresses that are hashing now.
      if (auto r = running_.find(address); r != running_.end() && --r->second == 0) running_.erase(r);
    }
    // An address held back by its share may go now.
    cv_.notify_all();
  }
}

size_t PasswordHasher::Waiting() const {
  std::lock_guard lock(mutex_);
  return waitingCount_;
}

size_t PasswordHasher::Hashing() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& [address, running] : running_) n += running;
  return n;
}

void PasswordHasher::RunQueued(const std::function<void()>& job, const std::string& address) {
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || waitingCount_ >= settings_.maxQueued)
      throw ApiError{ErrorCode::ServiceUnavailable, "too many sign-ins at once; try again shortly"};
    auto& mine = waiting_[address];
    // The limit is at least 1, so a refusal never leaves behind the empty queue that the lookup
    // above may have created.
    if (mine.size() >= std::max(1u, settings_.maxQueuedPerAddress)) {
      throw ApiError{ErrorCode::ServiceUnavailable, "too many sign-ins at once from this address; try again shortly"};
    }
    // An address that already has jobs waiting is in the line, and must stand there only once.
    if (mine.empty()) turns_.push_back(address);
    ++waitingCount_;
    // The job refers to this call's locals, which live on because the caller waits for `done`.
    // Exceptions are carried back to the caller, as one leaving a worker thread would end the
    // process.
    mine.push_back([&] {
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      // Notifying with the lock held keeps the caller from returning and destroying doneCv before
      // the call is over.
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

std::string PasswordHasher::Hash(std::string_view password, const std::string& address) {
  // Settings below libsodium's minimum are raised to it, since the library would refuse them.
  auto ops = std::max<unsigned long long>(settings_.opsLimit, crypto_pwhash_OPSLIMIT_MIN);
  auto mem = std::max<size_t>(settings_.memLimitBytes, crypto_pwhash_MEMLIMIT_MIN);
  char out[crypto_pwhash_STRBYTES];
  int rc = -1;
  RunQueued([&] {
    rc = crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13);
  }, address);
  if (rc != 0) throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool PasswordHasher::Verify(const std::string& hash, std::string_view password, const std::string& address) {
  int rc = -1;
  // The hash string carries its own salt and cost, so hashes made under earlier settings still
  // verify.
  RunQueued([&] { rc = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()); }, address);
  return rc == 0;
}

}  // namespace hilo::server

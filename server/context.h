#pragma once
// What every group of operations shares: the title, the files and the clock, the answer type and
// the keyed write that makes a retried call safe. Operations refuse by throwing ApiError (or, in
// a keyed write, by answering the error); the API turns that into the error answer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "server/errors.h"
#include "server/ledger.h"
#include "server/storage.h"
#include "server/title_config.h"
#include "wallet/wire.h"

namespace hilo::server {

using ServerClock = std::function<std::chrono::system_clock::time_point()>;

struct ApiReply {
  int status = 200;
  nlohmann::json body;  // null when only `text` was made
  std::string text;     // `body` written out, when that was done already (else empty)

  // The body as sent.
  std::string Text() && { return text.empty() ? wire::Dump(body) : std::move(text); }
};

inline ApiReply ErrorReply(const ApiError& error) {
  return ApiReply{HttpStatusFor(error.code), wire::Encode(BackendError{error.code, 0, error.message})};
}

struct ServiceContext {
  const TitleConfig& config;
  Storage& storage;
  ServerClock clock;

  int64_t NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch()).count();
  }
  wire::DecodeLimits Limits() const { return wire::DecodeLimits{config.limits.maxStringLength}; }
};

// Throws the refusal of a unit of work.
inline void ThrowIf(const WorkResult& result) {
  if (result) throw *result;
}

// The client's key for one logical call, and a digest of the request it came with.
struct IdempotencyKey {
  std::string key;
  std::string requestHash;
};

// Nothing when the header is absent; throws ApiError InvalidRequest when it is not 1 to 128
// letters, digits or "-_.:".
std::optional<IdempotencyKey> ReadIdempotencyKey(std::string_view header, std::string_view operation,
                                                 std::string_view body);

// Where an answer goes when its caller does not wait for it.
using ReplyTo = std::function<void(ApiReply)>;

// True when an answer is already stored for `key` (read outside any write, so a retry is answered
// before any limit counts it again): it then goes to `done` once it is on the disk. Throws
// IdempotencyKeyReused when the key came with another request.
// This runs on a network thread before every keyed add that a limit counts: it reads what the
// file has committed (every answer given so far) and never waits for the writer. A miss falls
// through to the keyed change, which finds an answer stored since and sends it.
inline bool AnswerFromPriorReply(Store& store, std::string_view scope, const IdempotencyKey* key, ReplyTo& done) {
  if (!key) return false;
  auto prior = store.ReadCommitted([&](Db& db) { return ledger::FindReply(db, scope, key->key); });
  if (!prior) return false;
  if (prior->requestHash != key->requestHash)
    throw ApiError{ErrorCode::IdempotencyKeyReused, "this key was used for another request"};
  ApiReply reply{prior->status, nlohmann::json::parse(prior->body), prior->body};
  store.WhenDurable([done = std::move(done), reply = std::move(reply)](const WorkResult& error) {
    done(error ? ErrorReply(*error) : reply);
  });
  return true;
}

// One change under an idempotency key, as a unit of the store: `work(Db&) -> ApiReply` runs in
// the transaction, and with a key the first answer is stored beside the change it made (or the
// refusal it gave): the same key with the same request gets that answer again and changes
// nothing; with another request it is refused. It owns everything it reads, since the caller
// of a background write has moved on when it runs (and it may run twice: see Store::Work).
template <class Work>
class KeyedChange {
 public:
  KeyedChange(const ServiceContext& context, std::string_view scope, const IdempotencyKey* key, Work work)
      : context_(context),
        scope_(scope),
        key_(key ? std::optional<IdempotencyKey>(*key) : std::nullopt),
        work_(std::move(work)),
        now_(context.NowMs()) {}

  WorkResult operator()(Db& db) {
    if (key_) {
      if (auto prior = ledger::FindReply(db, scope_, key_->key)) {
        if (prior->requestHash != key_->requestHash)
          return ApiError{ErrorCode::IdempotencyKeyReused, "this key was used for another request"};
        reply_ = ApiReply{prior->status, nlohmann::json::parse(prior->body), prior->body};
        return std::nullopt;
      }
    }
    // A refusal of the admission is the caller's to retry later: never stored under the key.
    if (admit_)
      if (auto refused = admit_(db)) return refused;
    reply_ = work_(db);
    if (key_) {
      // Written out once (unless the work wrote it already): stored here, and sent as it is.
      if (reply_.text.empty()) reply_.text = wire::Dump(reply_.body);
      ledger::AddReply(db, scope_, key_->key, key_->requestHash, reply_.status, reply_.text, now_);
    }
    return std::nullopt;
  }

  // Runs before the work, once no stored answer was found.
  void AdmitBy(std::function<WorkResult(Db&)> admit) { admit_ = std::move(admit); }

  // The answer once the change is committed, or its refusal.
  ApiReply Answer(WorkResult result) { return result ? ErrorReply(*result) : std::move(reply_); }

 private:
  const ServiceContext& context_;
  std::string scope_;
  std::optional<IdempotencyKey> key_;
  Work work_;
  std::function<WorkResult(Db&)> admit_;
  int64_t now_;
  ApiReply reply_;
};

// Old answers are swept every 1024th keyed change, in a unit of their own queued after it: the
// sweep spans players, so it never rides in one player's change.
inline void SweepRepliesNow(const ServiceContext& context, Store& store, const void* key) {
  static std::atomic<uint64_t> keyedWrites{0};
  if (!key || (++keyedWrites % 1024) != 0) return;
  struct Sweep final : Store::Unit {
    int64_t beforeMs;
    explicit Sweep(int64_t before) : beforeMs(before) {}
    WorkResult Run(Db& db) override {
      ledger::PurgeReplies(db, beforeMs, 1000);
      return std::nullopt;
    }
    void Done(WorkResult) override {}
  };
  store.WriteThen(std::make_unique<Sweep>(context.NowMs() - context.config.limits.idempotencyHours * 3600 * 1000));
}

// Runs the keyed change and waits for its commit.
template <class Work>
ApiReply KeyedWrite(const ServiceContext& context, Store& store, std::string_view scope, const IdempotencyKey* key,
                    Work work) {
  KeyedChange<Work> change(context, scope, key, std::move(work));
  WorkResult result = store.Write(change);
  SweepRepliesNow(context, store, key);
  ThrowIf(result);
  return change.Answer(std::nullopt);
}

// Queues the keyed change and returns; `done` gets its answer once it is committed (at once on
// an engine without a writer thread).
template <class Work>
void KeyedWriteThen(const ServiceContext& context, Store& store, std::string_view scope, const IdempotencyKey* key,
                    Work work, ReplyTo done, std::function<WorkResult(Db&)> admit = {}) {
  struct Unit final : Store::Unit {
    KeyedChange<Work> change;
    ReplyTo done;
    Unit(KeyedChange<Work> c, ReplyTo d) : change(std::move(c)), done(std::move(d)) {}
    WorkResult Run(Db& db) override { return change(db); }
    void Done(WorkResult result) override { done(change.Answer(std::move(result))); }
  };
  KeyedChange<Work> change(context, scope, key, std::move(work));
  change.AdmitBy(std::move(admit));
  store.WriteThen(std::make_unique<Unit>(std::move(change), std::move(done)));
  SweepRepliesNow(context, store, key);
}

}  // namespace hilo::server

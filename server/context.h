#pragma once
// What every group of operations shares: the title, the files and the clock, the answer type and
// the keyed write that makes a retried call safe. Operations refuse by throwing ApiError (or, in
// a keyed write, by answering the error); the API turns that into the error answer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/errors.h"
#include "server/ledger.h"
#include "server/store.h"
#include "server/title_config.h"
#include "wallet/wire.h"

namespace hilo::server {

using ServerClock = std::function<std::chrono::system_clock::time_point()>;

struct ApiReply {
  int status = 200;
  nlohmann::json body;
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

// The answer already stored for `key`, read outside any write: a retry is answered before any
// limit counts it again. Throws IdempotencyKeyReused when the key came with another request.
inline std::optional<ApiReply> PriorReply(Store& store, std::string_view scope, const IdempotencyKey* key) {
  if (!key) return std::nullopt;
  auto prior = store.Read([&](Db& db) { return ledger::FindReply(db, scope, key->key); });
  if (!prior) return std::nullopt;
  if (prior->requestHash != key->requestHash)
    throw ApiError{ErrorCode::IdempotencyKeyReused, "this key was used for another request"};
  return ApiReply{prior->status, nlohmann::json::parse(prior->body)};
}

// Runs `work(Db&) -> ApiReply` in one transaction of `store`. With a key, the first answer is
// stored beside the change it made (or the refusal it gave): the same key with the same request
// gets that answer again and changes nothing; with another request it is refused.
template <class Work>
ApiReply KeyedWrite(const ServiceContext& context, Store& store, std::string_view scope, const IdempotencyKey* key,
                    Work&& work) {
  static std::atomic<uint64_t> keyedWrites{0};
  const int64_t now = context.NowMs();
  const bool purge = key && (++keyedWrites % 1024) == 0;
  ApiReply reply;
  ThrowIf(store.Write([&](Db& db) -> WorkResult {
    if (key) {
      if (auto prior = ledger::FindReply(db, scope, key->key)) {
        if (prior->requestHash != key->requestHash)
          return ApiError{ErrorCode::IdempotencyKeyReused, "this key was used for another request"};
        reply = ApiReply{prior->status, nlohmann::json::parse(prior->body)};
        return std::nullopt;
      }
    }
    reply = work(db);
    if (key) {
      ledger::AddReply(db, scope, key->key, key->requestHash, reply.status, wire::Dump(reply.body), now);
      if (purge) ledger::PurgeReplies(db, now - context.config.limits.idempotencyHours * 3600 * 1000, 1000);
    }
    return std::nullopt;
  }));
  return reply;
}

}  // namespace hilo::server

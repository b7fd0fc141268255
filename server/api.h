#pragma once
// The nine backend operations, independent of HTTP: an operation name and a JSON body in, a
// status and a JSON answer out. Decoding and encoding are the wallet contract's (wallet/wire.h);
// the work is done by the account, wallet and catalog operations.
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/accounts.h"
#include "server/catalog.h"
#include "server/context.h"
#include "server/password_hashing.h"
#include "server/payout_receiver.h"
#include "server/sessions.h"
#include "server/wallet_ops.h"

namespace hilo::server {

// What HTTP carries beside the body: views into the request, for as long as Handle runs.
struct CallMeta {
  std::string_view ticket;          // X-Session-Ticket
  std::string_view idempotencyKey;  // Idempotency-Key
  std::string_view remoteAddr;
};


class Api {
 public:
  Api(TitleConfig config, Storage& storage, ServerClock clock);

  // `operation` is the last path segment of /api/<operation>. Answers through `done` exactly
  // once: before this returns, or for a change on the store's thread once it is committed.
  void Handle(std::string_view operation, std::string_view body, const CallMeta& meta, ReplyTo done);
  // True when Handle neither waits for a commit nor hashes a password for this operation (it may
  // read): it can then run on a network thread.
  bool RunsWithoutWaiting(std::string_view operation) const;

  // A payout form post to one of the title's receivers (server/payout_receiver.h).
  PayoutAnswer ReceivePayout(const PayoutMethodConfig& method, std::string_view contentType, std::string_view body,
                             std::string_view ticket, const std::string& remoteAddr) {
    return payouts_.Receive(method, contentType, body, ticket, remoteAddr);
  }

  const TitleConfig& Config() const { return config_; }
  int64_t NowMs() const { return context_.NowMs(); }

 private:
  // The answer, or nothing when `done` gets it later.
  std::optional<ApiReply> Dispatch(wire::Operation op, std::string_view body, const CallMeta& meta, ReplyTo& done);

  TitleConfig config_;
  ServiceContext context_;
  Sessions sessions_;
  PasswordHasher hasher_;
  AccountOps accounts_;
  WalletOps wallet_;
  CatalogOps catalog_;
  PayoutReceiver payouts_;
};

}  // namespace hilo::server

#pragma once
// Sign-in and registration (device id or e-mail and password) and the combined account read.
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "server/context.h"
#include "server/password_hashing.h"
#include "server/rate_limit.h"
#include "server/sessions.h"
#include "wallet/backend.h"
#include "wallet/wire.h"

namespace hilo::server {

class AccountOps {
 public:
  AccountOps(const ServiceContext& context, Sessions& sessions, PasswordHasher& hasher);

  // Every sign-in counts against its remote address first (RateLimitExceeded past the limit).
  void AdmitSignIn(const std::string& remoteAddr);
  wire::LoginReply LoginWithDeviceId(const LoginWithDeviceIdRequest& r);
  // An unknown address and a wrong password get the same answer, after the same work. Failures
  // are limited per (account, client address) and per client address, so they slow whoever makes
  // them and never the right password from an address that has made none.
  wire::LoginReply LoginWithEmail(LoginWithEmailRequest r, const std::string& remoteAddr);
  // With a key, a retried registration signs in to the account the first one made.
  wire::LoginReply RegisterAccount(RegisterAccountRequest r, const IdempotencyKey* key, const std::string& remoteAddr);
  // The answer's JSON: the parts asked for, and the account's creation time and e-mail address.
  nlohmann::json GetCombinedInfo(const std::string& playerId, const wire::CombinedInfoCall& call);

 private:
  void CheckTitle(const std::string& titleId) const;
  // Opens a session and fills in any balance the title gained since.
  wire::LoginReply SignedIn(const std::string& playerId, bool newlyCreated);
  // Adds the account row (accounts file); its balances follow in the player's shard at sign-in.
  std::string NewPlayer(Db& accounts, const std::string& displayName, int64_t nowMs) const;

  const std::string& DummyHash();

  const ServiceContext& context_;
  Sessions& sessions_;
  PasswordHasher& hasher_;
  RateLimiter byAddress_;
  RateLimiter failuresByAccountAndAddress_;
  RateLimiter failuresByAddress_;
  std::once_flag dummyOnce_;
  std::string dummyHash_;
};

}  // namespace hilo::server

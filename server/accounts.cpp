#include "server/accounts.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "server/connection_table.h"
#include "server/ledger.h"
#include "server/wallet_ops.h"

namespace hilo::server {

using nlohmann::json;

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Deliberately plain: one "@", a non-empty local part, a dotted domain, no blanks.
bool PlausibleEmail(const std::string& e) {
  auto at = e.find('@');
  if (at == std::string::npos || at == 0 || e.find('@', at + 1) != std::string::npos) return false;
  std::string domain = e.substr(at + 1);
  auto dot = domain.find('.');
  if (dot == std::string::npos || dot == 0 || domain.back() == '.') return false;
  return std::none_of(e.begin(), e.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

struct Wipe {
  std::string& secret;
  ~Wipe() { sodium_memzero(secret.data(), secret.size()); }
};

}  // namespace

AccountOps::AccountOps(const ServiceContext& context, Sessions& sessions, PasswordHasher& hasher)
    : context_(context),
      sessions_(sessions),
      hasher_(hasher),
      byAddress_(context.config.limits.signInBurstPerAddress, context.config.limits.signInsPerSecondPerAddress),
      failuresByAccountAndAddress_(context.config.limits.failedSignInBurstPerAccount,
                                   1.0 / std::max(context.config.limits.secondsPerFailedSignInPerAccount, 1e-3)),
      failuresByAddress_(context.config.limits.failedSignInBurstPerAddress,
                         1.0 / std::max(context.config.limits.secondsPerFailedSignInPerAddress, 1e-3)) {}

void AccountOps::AdmitSignIn(const std::string& remoteAddr) {
  if (!byAddress_.Take(ConnectionKey(remoteAddr)))
    throw ApiError{ErrorCode::RateLimitExceeded, "too many sign-ins; wait a little"};
}

const std::string& AccountOps::DummyHash() {
  std::call_once(dummyOnce_, [this] { dummyHash_ = hasher_.Hash(RandomHex(16, false), ""); });
  return dummyHash_;
}

void AccountOps::CheckTitle(const std::string& titleId) const {
  if (titleId != context_.config.titleId) throw ApiError{ErrorCode::InvalidTitleId, "unknown title"};
}

std::string AccountOps::NewPlayer(Db& accounts, const std::string& displayName, int64_t nowMs) const {
  for (;;) {
    std::string id = RandomHex(8, true);
    if (ledger::PlayerExists(accounts, id)) continue;
    ledger::AddPlayer(accounts, id, displayName, nowMs);
    return id;
  }
}

wire::LoginReply AccountOps::SignedIn(const std::string& playerId, bool newlyCreated) {
  // The account and its balances are in different files, so they are two commits: a crash
  // between them leaves an account without balances, which this fills in at the next sign-in.
  const auto& config = context_.config;
  Store& shard = context_.storage.ForPlayer(playerId);
  // What the file has committed is enough: a miss only queues a write that looks again and then
  // writes nothing, and the answer shows none of the balances, so neither a commit nor a flush
  // is waited for.
  bool complete = shard.ReadCommitted([&](Db& db) {
    size_t have = 0;
    for (const auto& [code, amount] : ledger::Balances(db, playerId))
      if (config.FindCurrency(code)) ++have;
    return have == config.currencies.size();
  });
  if (!complete) {
    int64_t now = context_.NowMs();
    ThrowIf(shard.Write([&](Db& db) -> WorkResult {
      CreateMissingBalances(db, config, playerId, now);
      return std::nullopt;
    }));
  }
  return wire::LoginReply{LoginResult{playerId, newlyCreated}, sessions_.Open(playerId)};
}

wire::LoginReply AccountOps::LoginWithDeviceId(const LoginWithDeviceIdRequest& r) {
  CheckTitle(r.titleId);
  auto existing = context_.storage.Accounts().Read([&](Db& db) { return ledger::DevicePlayer(db, r.androidDeviceId); });
  if (existing) return SignedIn(*existing, false);
  if (!r.createAccount) throw ApiError{ErrorCode::AccountNotFound, "no account for this device"};

  std::string playerId;
  bool created = false;
  int64_t now = context_.NowMs();
  ThrowIf(context_.storage.Accounts().Write([&](Db& db) -> WorkResult {
    // Two first sign-ins of one device may race: the writer decides, the second joins the first.
    if (auto known = ledger::DevicePlayer(db, r.androidDeviceId)) {
      playerId = *known;
      created = false;
      return std::nullopt;
    }
    playerId = NewPlayer(db, "", now);
    ledger::AddDevice(db, r.androidDeviceId, playerId);
    created = true;
    return std::nullopt;
  }));
  return SignedIn(playerId, created);
}

wire::LoginReply AccountOps::LoginWithEmail(LoginWithEmailRequest r, const std::string& remoteAddr) {
  Wipe wipe{r.password};
  CheckTitle(r.titleId);
  std::string email = Lower(r.email);
  if (!PlausibleEmail(email)) throw ApiError{ErrorCode::InvalidEmailAddress, "not an e-mail address"};
  // Each try takes a failure's token before it is verified, and a right password gives them
  // back: guesses sent at once cannot all slip past the limits while the first are hashed. The
  // limits count the client's address (the e-mail address given, whether or not an account has
  // it, so they tell nothing either): whoever guesses is slowed, and the owner signing in from
  // elsewhere never is.
  const std::string client = ConnectionKey(remoteAddr);
  const std::string pair = email + '\n' + client;
  if (!failuresByAddress_.Take(client))
    throw ApiError{ErrorCode::RateLimitExceeded, "too many failed sign-ins from this address; wait a little"};
  if (!failuresByAccountAndAddress_.Take(pair)) {
    failuresByAddress_.Give(client);
    throw ApiError{ErrorCode::RateLimitExceeded, "too many failed sign-ins for this account; wait a little"};
  }
  bool ok = false;
  try {
    auto row = context_.storage.Accounts().Read([&](Db& db) { return ledger::FindEmail(db, email); });
    // An unknown address costs a verification too, so the time taken does not tell them apart;
    // a right password and a wrong one cost the same hash.
    ok = hasher_.Verify(row ? row->passwordHash : DummyHash(), r.password, client) && row;
    if (ok) {
      failuresByAddress_.Give(client);
      failuresByAccountAndAddress_.Give(pair);
      return SignedIn(row->playerId, false);
    }
  } catch (...) {
    // Turned away before the password was judged (a full queue, say): no failure of the client's.
    if (!ok) {
      failuresByAddress_.Give(client);
      failuresByAccountAndAddress_.Give(pair);
    }
    throw;
  }
  throw ApiError{ErrorCode::InvalidUsernameOrPassword, "wrong e-mail address or password"};
}

wire::LoginReply AccountOps::RegisterAccount(RegisterAccountRequest r, const IdempotencyKey* key,
                                             const std::string& remoteAddr) {
  Wipe wipe{r.password};
  const auto& limits = context_.config.limits;
  CheckTitle(r.titleId);
  std::string email = Lower(r.email);
  if (!PlausibleEmail(email)) throw ApiError{ErrorCode::InvalidEmailAddress, "not an e-mail address"};
  if (r.password.size() < limits.minPasswordLength || r.password.size() > limits.maxPasswordLength ||
      r.password.find('\0') != std::string::npos)
    throw ApiError{ErrorCode::InvalidPassword, "password length not accepted"};

  // A retry of a registration that went through signs in to its account; the answer kept for
  // the key holds no ticket, each answer gets a fresh one.
  auto replayed = [&](const ApiReply& reply) -> wire::LoginReply {
    if (reply.status != 200) throw ApiError{BackendErrorFromName(reply.body.value("error", "")), reply.body.value("message", "")};
    return SignedIn(reply.body.at("playerId").get<std::string>(), true);
  };
  if (key) {
    auto prior = context_.storage.Accounts().Read([&](Db& db) { return ledger::FindReply(db, "", key->key); });
    if (prior) {
      if (prior->requestHash != key->requestHash)
        throw ApiError{ErrorCode::IdempotencyKeyReused, "this key was used for another request"};
      return replayed(ApiReply{prior->status, json::parse(prior->body)});
    }
  }
  auto taken = [&](Db& db) { return ledger::FindEmail(db, email).has_value(); };
  if (context_.storage.Accounts().Read(taken))
    throw ApiError{ErrorCode::EmailAddressNotAvailable, "e-mail address already registered"};

  // Hashing happens on the hashing threads; the writer only stores the result.
  std::string hash = hasher_.Hash(r.password, ConnectionKey(remoteAddr));

  int64_t now = context_.NowMs();
  ApiReply reply = KeyedWrite(context_, context_.storage.Accounts(), "", key, [&](Db& db) -> ApiReply {
    if (taken(db)) return ErrorReply(ApiError{ErrorCode::EmailAddressNotAvailable, "e-mail address already registered"});
    std::string playerId = NewPlayer(db, r.displayName, now);
    ledger::AddEmail(db, email, playerId, hash);
    return ApiReply{200, json{{"playerId", playerId}}};
  });
  return replayed(reply);
}

json AccountOps::GetCombinedInfo(const std::string& playerId, const wire::CombinedInfoCall& call) {
  if (call.titleId) CheckTitle(*call.titleId);
  const GetCombinedInfoRequest& asked = call.request;
  if (asked.playerId != playerId) throw ApiError{ErrorCode::AccessDenied, "not your account"};

  ledger::Profile profile = context_.storage.Accounts().Read([&](Db& db) { return ledger::PlayerProfile(db, playerId); });
  CombinedInfoResult result;
  result.profilePlayerId = playerId;
  result.displayName = profile.displayName;
  if (asked.getUserVirtualCurrency)
    result.balances = context_.storage.ForPlayer(playerId).Read(
        [&](Db& db) { return TitleBalances(db, context_.config, playerId); });
  json out = wire::Encode(result, asked);
  if (asked.getUserAccountInfo) {
    json account = {{"playerId", playerId},
                    {"created", wire::FormatUtc(std::chrono::system_clock::time_point(
                                    std::chrono::milliseconds(profile.createdMs)))}};
    if (profile.email) account["email"] = *profile.email;
    out["accountInfo"] = std::move(account);
  }
  return out;
}

}  // namespace hilo::server

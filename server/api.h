#pragma once
// The nine backend operations, independent of HTTP: a JSON request in, a status and a JSON
// answer out. Sessions are held in memory; a restarted server asks clients to sign in again.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/errors.h"
#include "server/store.h"
#include "server/title_config.h"

namespace hilo::server {

using ServerClock = std::function<std::chrono::system_clock::time_point()>;

struct ApiReply {
  int status = 200;
  nlohmann::json body;
};

ApiReply ErrorReply(const ApiError& error);

// Fields of one payout form post, as received.
struct PayoutPost {
  std::string method;  // "PayPal" or "Paytm"
  std::vector<std::pair<std::string, std::string>> fields;
  std::string remoteAddr;
};

class Api {
 public:
  Api(TitleConfig config, Storage& storage, ServerClock clock);

  // `operation` is the last path segment of /api/<operation>; `ticket` the X-Session-Ticket header.
  ApiReply Handle(std::string_view operation, std::string_view body, std::string_view ticket);

  [[nodiscard]] WorkResult RecordPayout(const PayoutPost& post);

  const TitleConfig& Config() const { return config_; }
  int64_t NowMs() const;

 private:
  struct Session {
    std::string playerId;
    int64_t signedInMs = 0;
  };

  ApiReply LoginWithDeviceId(const nlohmann::json& req);
  ApiReply LoginWithEmail(const nlohmann::json& req);
  ApiReply RegisterAccount(const nlohmann::json& req);
  ApiReply ModifyCurrency(const std::string& playerId, const nlohmann::json& req, bool add);
  ApiReply GetInventory(const std::string& playerId);
  ApiReply GetCombinedInfo(const std::string& playerId, const nlohmann::json& req);
  ApiReply GetServerTime();
  ApiReply PurchaseCatalogItem(const std::string& playerId, const nlohmann::json& req);

  std::optional<ApiError> CheckTitle(const nlohmann::json& req) const;
  // Answers a sign-in: opens a session and fills in any balance the title gained since.
  ApiReply SignedIn(const std::string& playerId, bool newlyCreated);
  std::map<std::string, int32_t> Balances(Db& db, const std::string& playerId) const;
  // Inserts the title's starting balance (with its ledger entry) for every code the player lacks.
  void CreateMissingBalances(Db& db, const std::string& playerId, int64_t nowMs) const;
  // Adds the account row (accounts file); its balances follow in the player's shard at sign-in.
  std::string NewPlayer(Db& accounts, const std::string& displayName, int64_t nowMs) const;
  std::optional<std::string> PlayerForTicket(std::string_view ticket) const;

  // Argon2id is slow and memory hungry: a few at a time, never on the writer thread.
  std::string HashPassword(const std::string& password);
  bool VerifyPassword(const std::string& hash, const std::string& password);
  void AcquireHashSlot();
  void ReleaseHashSlot();

  TitleConfig config_;
  Storage& storage_;
  ServerClock clock_;

  mutable std::shared_mutex sessionMutex_;
  std::unordered_map<std::string, Session> sessions_;
  size_t signInsSincePurge_ = 0;

  std::mutex hashMutex_;
  std::condition_variable hashCv_;
  unsigned hashSlotsInUse_ = 0;
};

std::string FormatUtc(std::chrono::system_clock::time_point t);

}  // namespace hilo::server

#pragma once
// An in-process game backend for tests and the headless demo. It keeps accounts and balances in
// memory, refuses what the real backend refuses, and lets a test script latency, failures and
// the order of answers. Every answer arrives through the MainLoopQueue, never inside the call.
// Main-thread only, like the game that calls it.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wallet/backend.h"
#include "wallet/currency_codes.h"
#include "wallet/title_document.h"

namespace hilo {

class Clock;
class MainLoopQueue;

class ScriptedBackend final : public Backend {
 public:
  struct Call {
    std::string operation;
    nlohmann::json request;  // the request's fields; a test record, never logged
  };

  // `clock` times the scripted latency and is the server clock (plus the offset).
  ScriptedBackend(MainLoopQueue& queue, const Clock& clock);
  ~ScriptedBackend() override;

  // ---- Backend ----
  void SetTitleId(const std::string& titleId) override;
  void LoginWithDeviceId(const LoginWithDeviceIdRequest&, OnSuccess<LoginResult>, OnFailure) override;
  void LoginWithEmail(const LoginWithEmailRequest&, OnSuccess<LoginResult>, OnFailure) override;
  void RegisterAccount(const RegisterAccountRequest&, OnSuccess<LoginResult>, OnFailure) override;
  void AddCurrency(const ModifyCurrencyRequest&, OnSuccess<ModifyCurrencyResult>, OnFailure) override;
  void SubtractCurrency(const ModifyCurrencyRequest&, OnSuccess<ModifyCurrencyResult>, OnFailure) override;
  void GetInventory(OnSuccess<InventoryResult>, OnFailure) override;
  void GetCombinedInfo(const GetCombinedInfoRequest&, OnSuccess<CombinedInfoResult>, OnFailure) override;
  void GetServerTime(OnSuccess<ServerTimeResult>, OnFailure) override;
  void PurchaseCatalogItem(const PurchaseCatalogItemRequest&, OnSuccess<PurchaseResult>, OnFailure) override;
  void ReportTamper(const ReportTamperRequest&, OnSuccess<ReportTamperResult>, OnFailure) override;
  // "X-Session-Ticket: double-session:<player id>" while someone is signed in.
  std::pair<std::string, std::string> SessionHeader() const override;

  // ---- title ----
  // When set, sign-ins and combined reads for another title are refused (InvalidTitleId);
  // "" (the default) accepts any title.
  void SetExpectedTitleId(std::string titleId) { expectedTitleId_ = std::move(titleId); }
  const std::string& ClientTitleId() const { return clientTitleId_; }
  // Balances a new account starts with (default: ST 10, every other code 0).
  void SetStartingBalance(const std::string& code, int32_t balance);
  // Replaces the item with one of a single price.
  void SetCatalogItem(const std::string& itemId, int32_t price, std::string currencyCode = std::string(currency::Coins));
  // Replaces the catalog, keeping the title id and the currencies.
  void SetCatalog(std::map<std::string, title::Item> catalog) { catalog_ = std::move(catalog); }
  // Takes title id, currencies with starting balances and catalog from a title document in
  // hilo-server's format, read as the server reads it (wallet/title_document.h); codes not
  // listed no longer exist. Throws std::invalid_argument on a document the server would refuse.
  void LoadTitle(const nlohmann::json& title);
  void ClearCatalog() { catalog_.clear(); }

  // ---- accounts ----
  // Made directly, without a call or a reply; they do not sign anyone in.
  std::string CreateDeviceAccount(const std::string& deviceId);
  std::string CreateEmailAccount(const std::string& email, const std::string& password,
                                 const std::string& displayName = "");
  void SignInAs(const std::string& playerId);  // as if that player had just signed in
  void SignOut() { current_.clear(); }
  const std::string& SignedInPlayer() const { return current_; }
  bool HasPlayer(const std::string& playerId) const { return players_.count(playerId) != 0; }
  std::string PlayerForDevice(const std::string& deviceId) const;  // "" when none
  size_t PlayerCount() const { return players_.size(); }

  // ---- balances ----
  // Of the signed-in player (0 when nobody is signed in), or of a named one.
  int32_t Balance(const std::string& code) const;
  int32_t BalanceOf(const std::string& playerId, const std::string& code) const;
  BalanceMap Balances(const std::string& playerId) const;
  void SetBalance(const std::string& code, int32_t balance);
  void SetBalanceOf(const std::string& playerId, const std::string& code, int32_t balance);

  // ---- scripting ----
  // Answers arrive this long (wall clock of the injected Clock) after the call; 0 = at the next
  // drain of the queue.
  void SetLatency(std::chrono::milliseconds latency) { latency_ = latency; }
  // The next `count` calls of `operation` fail with `code` and change nothing.
  void FailNext(const std::string& operation, BackendErrorCode code, int count = 1);
  // Every call of `operation` fails with `code` until cleared.
  void FailAlways(const std::string& operation, BackendErrorCode code);
  void ClearFailures(const std::string& operation);
  void ClearAllFailures() { failures_.clear(); }
  // Replies of `operation` are kept back (the backend has acted; the answer waits) until released.
  void Hold(const std::string& operation);
  // Lets the oldest held reply go (it arrives at the next drain, or when its latency is over);
  // false when none is held. Holding goes on.
  bool ReleaseNext(const std::string& operation);
  // Lets every held reply go in call order and stops holding.
  void Release(const std::string& operation);
  size_t HeldCount(const std::string& operation) const;
  // The server clock runs this far ahead of (or, negative, behind) the injected clock.
  void SetServerTimeOffset(std::chrono::seconds offset) { serverTimeOffset_ = offset; }
  std::chrono::seconds ServerTimeOffset() const { return serverTimeOffset_; }

  // The cheat guard's reports of a player, as "kind: detail", oldest first.
  std::vector<std::string> TamperReports(const std::string& playerId) const;

  // ---- record ----
  const std::vector<Call>& Calls() const { return calls_; }
  std::vector<Call> CallsOf(const std::string& operation) const;
  size_t CallCount(const std::string& operation) const;
  void ClearCalls() { calls_.clear(); }
  // Replies made but not yet delivered (waiting on latency or a hold).
  size_t PendingReplies() const;

 private:
  struct Player {
    std::string id;
    std::string displayName;
    std::string deviceId;
    std::string email;
    std::string password;
    std::vector<std::string> tamperReports;
    BalanceMap balances;
  };
  struct Failure {
    BackendErrorCode code;
    int remaining;  // < 0: always
  };
  struct Reply;
  struct Core;

  template <class T>
  using Outcome = std::pair<std::optional<T>, BackendError>;

  // Records the call, applies scripted failures, runs `act` and sends its outcome.
  template <class T, class Act>
  void Handle(const char* operation, nlohmann::json request, OnSuccess<T> ok, OnFailure fail, Act act);
  void Send(const std::string& operation, std::function<void()> deliver);

  Player& NewPlayer();
  Player* Current();
  BackendError Refuse(BackendErrorCode code, std::string message) const;
  std::optional<BackendError> TitleRefusal(const std::string& requestTitle) const;

  std::shared_ptr<Core> core_;
  std::string clientTitleId_;
  std::string expectedTitleId_;
  BalanceMap startingBalances_;
  std::map<std::string, title::Item> catalog_;
  std::map<std::string, Player> players_;
  std::map<std::string, std::string> playerByDevice_;
  std::map<std::string, std::string> playerByEmail_;
  std::string current_;
  uint64_t nextPlayer_ = 0;
  std::chrono::milliseconds latency_{0};
  std::chrono::seconds serverTimeOffset_{0};
  std::map<std::string, Failure> failures_;
  std::vector<Call> calls_;
};

}  // namespace hilo

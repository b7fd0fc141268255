#pragma once
// The game backend as the app uses it. Every operation is asynchronous: it takes a request, one
// success handler and one failure handler, and exactly one of them runs later on the main loop.
// Currency and read operations act for the player who signed in last.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "wallet/currency_codes.h"

namespace hilo {

// Symbolic error names; the numeric value is the code the backend reports.
#define HILO_BACKEND_ERRORS(X)            \
  X(Unknown, 1)                           \
  X(ConnectionError, 2)                   \
  X(Timeout, 3)                           \
  X(ServiceUnavailable, 4)                \
  X(InternalServerError, 5)               \
  X(InvalidRequest, 1000)                 \
  X(InvalidParams, 1001)                  \
  X(UnknownOperation, 1002)               \
  X(RequestTooLarge, 1003)                \
  X(IdempotencyKeyReused, 1005)           \
  X(NotAuthenticated, 1010)               \
  X(AccessDenied, 1011)                   \
  X(InvalidTitleId, 1012)                 \
  X(AccountNotFound, 1020)                \
  X(InvalidUsernameOrPassword, 1021)      \
  X(EmailAddressNotAvailable, 1022)       \
  X(InvalidEmailAddress, 1023)            \
  X(InvalidPassword, 1024)                \
  X(CurrencyNotFound, 1030)               \
  X(InvalidAmount, 1031)                  \
  X(BalanceOutOfRange, 1032)              \
  X(InsufficientFunds, 1033)              \
  X(ItemNotFound, 1040)                   \
  X(WrongPrice, 1041)                     \
  X(WrongVirtualCurrency, 1042)           \
  X(AmountAboveLimit, 1034)               \
  X(RateLimitExceeded, 1035)              \
  X(PayoutPurchaseNotFound, 1050)         \
  X(PayoutAlreadyRequested, 1051)

enum class BackendErrorCode : int {
#define HILO_X(name, value) name = value,
  HILO_BACKEND_ERRORS(HILO_X)
#undef HILO_X
};

// Inline so that hilo-server, which links nothing of the game, shares the one table.
inline std::string_view BackendErrorName(BackendErrorCode code) {
  switch (code) {
#define HILO_X(name, value) \
  case BackendErrorCode::name: return #name;
    HILO_BACKEND_ERRORS(HILO_X)
#undef HILO_X
  }
  return "Unknown";
}

// The code of a symbolic name; Unknown when the name is not one of ours.
inline BackendErrorCode BackendErrorFromName(std::string_view name) {
#define HILO_X(n, value) \
  if (name == #n) return BackendErrorCode::n;
  HILO_BACKEND_ERRORS(HILO_X)
#undef HILO_X
  return BackendErrorCode::Unknown;
}

struct BackendError {
  BackendErrorCode code = BackendErrorCode::Unknown;
  int httpStatus = 0;
  std::string message;  // for people; never holds a secret
  std::string_view Name() const { return BackendErrorName(code); }
  // "<what> failed: <name> (<code>)": the game's log line for a call that failed.
  std::string FailureText(std::string_view what) const {
    return std::string(what) + " failed: " + std::string(Name()) + " (" + std::to_string(static_cast<int>(code)) + ")";
  }
};

// Balance by currency code. Every code of the title is present in a map the backend returns.
using BalanceMap = std::map<std::string, int32_t>;
// A code's balance, 0 when the map does not hold it.
inline int32_t BalanceOf(const BalanceMap& balances, std::string_view code) {
  auto it = balances.find(std::string(code));
  return it == balances.end() ? 0 : it->second;
}

struct LoginWithDeviceIdRequest {
  std::string titleId;
  std::string androidDeviceId;
  bool createAccount = true;
};

struct LoginWithEmailRequest {
  std::string titleId;
  std::string email;
  std::string password;
};

struct RegisterAccountRequest {
  std::string titleId;
  std::string displayName;
  std::string email;
  std::string password;
  bool requireBothUsernameAndEmail = false;
};

struct LoginResult {
  std::string playerId;
  bool newlyCreated = false;
};

struct ModifyCurrencyRequest {
  std::string currencyCode;
  int32_t amount = 0;
};

struct ModifyCurrencyResult {
  std::string currencyCode;
  int32_t balance = 0;    // the code's new balance
  int32_t changedBy = 0;  // never read by the game
};

struct InventoryResult {
  BalanceMap balances;
};

struct GetCombinedInfoRequest {
  std::string playerId;
  bool getUserVirtualCurrency = true;
  bool getPlayerProfile = true;
  bool getUserAccountInfo = true;
};

struct CombinedInfoResult {
  BalanceMap balances;
  std::string profilePlayerId;  // "" when the profile was not asked for
  std::string displayName;
};

struct ServerTimeResult {
  std::chrono::system_clock::time_point utc;
};

struct PurchaseCatalogItemRequest {
  std::string itemId;
  int32_t price = 0;
  std::string currencyCode{currency::Coins};
};

struct PurchaseResult {
  std::string itemId;
  int32_t price = 0;
  std::string priceList;  // the price lists that sell the item at this price ("PayPal+Paytm")
  int32_t balance = 0;    // the currency's balance after the purchase
};

// What the cheat guard saw on this phone, for the operator's review: a kind ("rooted",
// "clock-jump", "clock-rate") and a short account of it.
struct ReportTamperRequest {
  std::string kind;
  std::string detail;
};

struct ReportTamperResult {};

template <class T>
using OnSuccess = std::function<void(const T&)>;
using OnFailure = std::function<void(const BackendError&)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // The title the client addresses; applied before e-mail sign-in, registration and every
  // combined-info read.
  virtual void SetTitleId(const std::string& titleId) = 0;

  virtual void LoginWithDeviceId(const LoginWithDeviceIdRequest&, OnSuccess<LoginResult>, OnFailure) = 0;
  virtual void LoginWithEmail(const LoginWithEmailRequest&, OnSuccess<LoginResult>, OnFailure) = 0;
  virtual void RegisterAccount(const RegisterAccountRequest&, OnSuccess<LoginResult>, OnFailure) = 0;
  virtual void AddCurrency(const ModifyCurrencyRequest&, OnSuccess<ModifyCurrencyResult>, OnFailure) = 0;
  virtual void SubtractCurrency(const ModifyCurrencyRequest&, OnSuccess<ModifyCurrencyResult>, OnFailure) = 0;
  virtual void GetInventory(OnSuccess<InventoryResult>, OnFailure) = 0;
  virtual void GetCombinedInfo(const GetCombinedInfoRequest&, OnSuccess<CombinedInfoResult>, OnFailure) = 0;
  virtual void GetServerTime(OnSuccess<ServerTimeResult>, OnFailure) = 0;
  virtual void PurchaseCatalogItem(const PurchaseCatalogItemRequest&, OnSuccess<PurchaseResult>, OnFailure) = 0;
  virtual void ReportTamper(const ReportTamperRequest&, OnSuccess<ReportTamperResult>, OnFailure) = 0;

  // The signed-in player's session as one request header (name, value), for the operator's
  // endpoints that must know who sends: the payout form receiver. Empty when nobody is signed in.
  virtual std::pair<std::string, std::string> SessionHeader() const { return {}; }
};

}  // namespace hilo

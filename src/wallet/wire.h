#pragma once
// The backend's HTTP + JSON wire format, once for the game's HTTP client, the scripted double
// (its call record) and hilo-server: one POST per operation to /api/<operation name>, a JSON
// object each way, errors as {"error": name, "errorCode": number, "status": HTTP status,
// "message": text}. Requests are encoded by the client and decoded, with every field checked, by
// the server; results the other way round. A reply may carry fields the game does not read.
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wallet/backend.h"

namespace hilo::wire {

using nlohmann::json;

enum class Operation {
  LoginWithDeviceId,
  LoginWithEmail,
  RegisterAccount,
  AddCurrency,
  SubtractCurrency,
  GetInventory,
  GetCombinedInfo,
  GetServerTime,
  PurchaseCatalogItem,
  ReportTamper,  // the cheat guard's detection, recorded for the operator's review
};

inline constexpr std::array<std::string_view, 10> kOperationNames = {
    "LoginWithDeviceId", "LoginWithEmail",  "RegisterAccount", "AddCurrency",        "SubtractCurrency",
    "GetInventory",      "GetCombinedInfo", "GetServerTime",   "PurchaseCatalogItem", "ReportTamper"};

std::string_view NameOf(Operation op);
std::optional<Operation> OperationNamed(std::string_view name);
// Sign-ins need no session; everything else acts for the session's player.
bool IsSignIn(Operation op);
// Calls whose repetition would change something again: they carry an idempotency key.
bool ChangesState(Operation op);

// The HTTP status an error is answered with. 0 for ConnectionError and Timeout: those name a
// call that got no answer at all, so no status exists; the server never answers with them.
int HttpStatusFor(BackendErrorCode code);

// A request the server refuses while decoding it.
struct WireError : std::runtime_error {
  WireError(BackendErrorCode c, const std::string& message) : std::runtime_error(message), code(c) {}
  BackendErrorCode code;
};

struct DecodeLimits {
  size_t maxStringLength = 256;  // identifiers, names, addresses; passwords are checked by the server
};

// A time as the wire writes it: "2027-01-01T00:00:00.000Z".
std::string FormatUtc(std::chrono::system_clock::time_point t);

// The one serialisation: compact, invalid UTF-8 replaced rather than thrown on.
std::string Dump(const json& j);

// ---- requests ----
json Encode(const LoginWithDeviceIdRequest& r);
json Encode(const LoginWithEmailRequest& r);
json Encode(const RegisterAccountRequest& r);
json Encode(const ModifyCurrencyRequest& r);
// `titleId` is the client's title; left out when "".
json Encode(const GetCombinedInfoRequest& r, std::string_view titleId = "");
json Encode(const PurchaseCatalogItemRequest& r);
json Encode(const ReportTamperRequest& r);

// A request body as a JSON object ("" reads as {}); throws WireError InvalidRequest otherwise.
json ParseRequestBody(std::string_view body);

// Each throws WireError naming the first field that is missing, mistyped, too long or holds
// control characters. Title ids missing or mistyped answer InvalidTitleId.
LoginWithDeviceIdRequest DecodeLoginWithDeviceId(const json& j, const DecodeLimits& limits);
LoginWithEmailRequest DecodeLoginWithEmail(const json& j, const DecodeLimits& limits);
RegisterAccountRequest DecodeRegisterAccount(const json& j, const DecodeLimits& limits);
ModifyCurrencyRequest DecodeModifyCurrency(const json& j, const DecodeLimits& limits);
// The body of a currency change in the one plain shape clients send ({"currencyCode":"CO",
// "amount":5} or its keys the other way round, with no spaces, escapes or other fields), read
// without building a JSON document: what ParseRequestBody and DecodeModifyCurrency give for it.
// Nothing for any other body, which then takes that general path, errors and all.
std::optional<ModifyCurrencyRequest> DecodePlainModifyCurrency(std::string_view body, const DecodeLimits& limits);
struct CombinedInfoCall {
  GetCombinedInfoRequest request;
  std::optional<std::string> titleId;
};
CombinedInfoCall DecodeGetCombinedInfo(const json& j, const DecodeLimits& limits);
PurchaseCatalogItemRequest DecodePurchaseCatalogItem(const json& j, const DecodeLimits& limits);
// A kind the guard does not name is refused as InvalidRequest.
ReportTamperRequest DecodeReportTamper(const json& j, const DecodeLimits& limits);

// ---- results ----
struct LoginReply {
  LoginResult result;
  std::string sessionTicket;  // carried by every later call (X-Session-Ticket)
};
json Encode(const LoginReply& r);
json Encode(const ModifyCurrencyResult& r);
// Dump(Encode(r)), written straight out when the code needs no escaping (else by way of JSON).
std::string EncodeText(const ModifyCurrencyResult& r);
json Encode(const InventoryResult& r);
// Holds only the parts `asked` wanted.
json Encode(const CombinedInfoResult& r, const GetCombinedInfoRequest& asked);
json Encode(const ServerTimeResult& r);
json Encode(const PurchaseResult& r);
json Encode(const ReportTamperResult& r);

// Each throws nlohmann::json::exception on an answer of the wrong shape (std::out_of_range for a
// time the clock cannot hold).
LoginReply DecodeLoginReply(const json& j);
ModifyCurrencyResult DecodeModifyCurrencyResult(const json& j);
InventoryResult DecodeInventoryResult(const json& j);
CombinedInfoResult DecodeCombinedInfoResult(const json& j);
ServerTimeResult DecodeServerTimeResult(const json& j);
PurchaseResult DecodePurchaseResult(const json& j);
ReportTamperResult DecodeReportTamperResult(const json& j);

// ---- errors ----
json Encode(const BackendError& e);  // status from HttpStatusFor
// The error of an answer that was not a success; a body without an error name is judged by its
// status alone.
BackendError DecodeError(int httpStatus, std::string_view body);

// Header names.
inline constexpr const char* kSessionTicketHeader = "X-Session-Ticket";
inline constexpr const char* kIdempotencyKeyHeader = "Idempotency-Key";

}  // namespace hilo::wire

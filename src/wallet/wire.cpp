/*
 * Translates the backend's requests, results and errors between structs and JSON, for both the
 * sending and the receiving end. A request body goes through ParseRequestBody and then the Decode
 * function of its operation, whose field readers throw WireError with the code to answer.
 * DecodePlainModifyCurrency is a shortcut that reads the raw text of one common request and gives
 * up on anything unusual. Decoders of results throw the JSON library's exceptions or
 * std::out_of_range instead, while DecodeError copes with text that is not JSON at all. No state
 * is kept between calls.
 */
#include "wallet/wire.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace hilo::wire {

// The operation's value is its index in the name table, so the enum and the table must keep the
// same order; OperationNamed goes the other way by the same rule.
std::string_view NameOf(Operation op) { return kOperationNames[static_cast<size_t>(op)]; }

std::optional<Operation> OperationNamed(std::string_view name) {
  for (size_t i = 0; i < kOperationNames.size(); ++i)
    if (kOperationNames[i] == name) return static_cast<Operation>(i);
  return std::nullopt;
}

bool IsSignIn(Operation op) {
  return op == Operation::LoginWithDeviceId || op == Operation::LoginWithEmail || op == Operation::RegisterAccount;
}

// Operations not listed answer false, so a new one that writes has to be added here by hand.
bool ChangesState(Operation op) {
  switch (op) {
    case Operation::RegisterAccount:
    case Operation::AddCurrency:
    case Operation::SubtractCurrency:
    case Operation::PurchaseCatalogItem: return true;
    default: return false;
  }
}

// 0 is not an HTTP status; it stands for the two failures of the connection itself. Codes without
// a case, such as InvalidParams or WrongPrice, answer 400, and so will a newly added code until it
// gets its own case.
int HttpStatusFor(BackendErrorCode code) {
  switch (code) {
    case BackendErrorCode::ConnectionError:
    case BackendErrorCode::Timeout: return 0;
    case BackendErrorCode::UnknownOperation:
    case BackendErrorCode::AccountNotFound:
    case BackendErrorCode::ItemNotFound: return 404;
    case BackendErrorCode::RequestTooLarge: return 413;
    case BackendErrorCode::IdempotencyKeyReused: return 422;
    case BackendErrorCode::NotAuthenticated:
    case BackendErrorCode::InvalidUsernameOrPassword: return 401;
    case BackendErrorCode::AccessDenied: return 403;
    case BackendErrorCode::EmailAddressNotAvailable:
    case BackendErrorCode::InsufficientFunds:
    case BackendErrorCode::BalanceOutOfRange: return 409;
    case BackendErrorCode::ServiceUnavailable: return 503;
    case BackendErrorCode::RateLimitExceeded: return 429;
    case BackendErrorCode::PayoutAlreadyRequested: return 409;
    case BackendErrorCode::PayoutPurchaseNotFound: return 404;
    case BackendErrorCode::Unknown:
    case BackendErrorCode::InternalServerError: return 500;
    default: return 400;
  }
}

// Compact output without indentation. The replace handler writes U+FFFD for bytes that are not
// valid UTF-8, where the default handler would throw.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

[[noreturn]] void Refuse(BackendErrorCode code, std::string message) { throw WireError(code, message); }

// Identifiers and names never need a byte below 0x20 or DEL.
bool HasControlChars(std::string_view s) {
  // The cast matters where char is signed: the bytes of a UTF-8 letter such as "é" would be
  // negative, and so count as below 0x20.
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// A field set to null is treated like an absent one. The reference returned points into j, so j
// must outlive it.
const json& Field(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) Refuse(BackendErrorCode::InvalidParams, std::string("missing field ") + name);
  return *it;
}

// The length limit counts bytes, not characters. Each failed check answers InvalidParams, and the
// text names the field but does not repeat its value.
std::string StringField(const json& j, const char* name, const DecodeLimits& limits, bool allowEmpty = false) {
  const json& v = Field(j, name);
  if (!v.is_string()) Refuse(BackendErrorCode::InvalidParams, std::string(name) + " must be a string");
  const auto& s = v.get_ref<const std::string&>();
  if (!allowEmpty && s.empty()) Refuse(BackendErrorCode::InvalidParams, std::string(name) + " is empty");
  if (s.size() > limits.maxStringLength) Refuse(BackendErrorCode::InvalidParams, std::string(name) + " is too long");
  if (HasControlChars(s)) Refuse(BackendErrorCode::InvalidParams, std::string(name) + " holds control characters");
  return s;
}

// Passwords are taken as they are; the server judges their length.
std::string SecretField(const json& j, const char* name) {
  const json& v = Field(j, name);
  if (!v.is_string()) Refuse(BackendErrorCode::InvalidParams, std::string(name) + " must be a string");
  return v.get<std::string>();
}

bool BoolField(const json& j, const char* name, bool fallback) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) Refuse(BackendErrorCode::InvalidParams, std::string(name) + " must be true or false");
  return it->get<bool>();
}

// Out-of-range values answer `rangeError`.
int32_t Int32Field(const json& j, const char* name, BackendErrorCode rangeError) {
  const json& v = Field(j, name);
  if (!v.is_number_integer()) Refuse(BackendErrorCode::InvalidParams, std::string(name) + " must be an integer");
  // The parser keeps non-negative integers as unsigned. Reading one past the int64_t range as
  // signed would wrap: 18446744073709551615 would turn into -1 and pass the range test below.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      Refuse(rangeError, std::string(name) + " is outside 32 bits");
    return static_cast<int32_t>(u);
  }
  auto n = v.get<int64_t>();
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    Refuse(rangeError, std::string(name) + " is outside 32 bits");
  return static_cast<int32_t>(n);
}

// A missing title id and one of the wrong type both answer InvalidTitleId rather than
// InvalidParams. An empty string gets through here.
std::string TitleField(const json& j) {
  auto it = j.find("titleId");
  if (it == j.end() || !it->is_string()) Refuse(BackendErrorCode::InvalidTitleId, "titleId missing");
  return it->get<std::string>();
}

// An integer of a server's answer. json's get<T>() converts whatever number it holds: a fraction
// is cut, a value past T's range wraps or (from a fraction) is undefined. Here both are refused;
// a whole number written with a fraction part (5.0) is still that number.
template <class T>
T AnswerInt(const json& v, const char* name) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    const int64_t n = v.get<int64_t>();
    if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
  } else if (v.is_number_float()) {
    // T's maximum + 1 is a power of two, exact as a double (T's maximum itself may not be).
    const double d = v.get<double>();
    // For int32_t this is 2147483648.0, so 2147483647.0 passes and 2147483648.0 does not. For
    // int64_t the maximum itself would round up to 2^63, and a "<=" test against it would let 2^63
    // in; hence the strict "<".
    const double above = -static_cast<double>(std::numeric_limits<T>::min());
    if (d == std::floor(d) && d >= static_cast<double>(std::numeric_limits<T>::min()) && d < above) return static_cast<T>(d);
  } else {
    return v.get<T>();  // json's type error
  }
  throw std::out_of_range(std::string(name) + " is not a whole number the game can hold");
}

BalanceMap BalancesOf(const json& j) {
  BalanceMap out;
  for (auto& [code, v] : j.items()) out[code] = AnswerInt<int32_t>(v, "a balance");
  return out;
}

}  // namespace

// ---- requests ----

std::string FormatUtc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Seconds are rounded down, not towards zero, so that the milliseconds stay within 0 to 999
  // before 1970 as well. For ms = -1, (-1 - 999) / 1000 is -1 second and millis becomes 999, which
  // prints as 1969-12-31T23:59:59.999Z.
  auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int millis = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}


json Encode(const LoginWithDeviceIdRequest& r) {
  return {{"titleId", r.titleId}, {"androidDeviceId", r.androidDeviceId}, {"createAccount", r.createAccount}};
}

json Encode(const LoginWithEmailRequest& r) {
  return {{"titleId", r.titleId}, {"email", r.email}, {"password", r.password}};
}

json Encode(const RegisterAccountRequest& r) {
  return {{"titleId", r.titleId},
          {"displayName", r.displayName},
          {"email", r.email},
          {"password", r.password},
          {"requireBothUsernameAndEmail", r.requireBothUsernameAndEmail}};
}

json Encode(const ModifyCurrencyRequest& r) { return {{"currencyCode", r.currencyCode}, {"amount", r.amount}}; }

json Encode(const GetCombinedInfoRequest& r, std::string_view titleId) {
  json j = {{"playerId", r.playerId},
            {"getUserVirtualCurrency", r.getUserVirtualCurrency},
            {"getPlayerProfile", r.getPlayerProfile},
            {"getUserAccountInfo", r.getUserAccountInfo}};
  // The title id is left out when empty; DecodeGetCombinedInfo takes an absent one as empty.
  if (!titleId.empty()) j["titleId"] = std::string(titleId);
  return j;
}

json Encode(const PurchaseCatalogItemRequest& r) {
  return {{"itemId", r.itemId}, {"price", r.price}, {"currencyCode", r.currencyCode}};
}

json Encode(const ReportTamperRequest& r) { return {{"kind", r.kind}, {"detail", r.detail}}; }

json ParseRequestBody(std::string_view body) {
  // No body counts as an empty object, so the operation's decoder reports the fields it misses and
  // an operation without fields needs no body.
  if (body.empty()) return json::object();
  // A key given twice would mean whichever one the parser kept (the last): refused instead, at
  // any depth, so that no reader of the body can take it for another request.
  std::vector<std::vector<std::string>> keys;  // per open object or array, innermost last
  // The callback keeps one list of names per open level, so {"a":{"a":1}} is accepted and
  // {"a":1,"a":2} is refused. Arrays push a list too, only to keep pushes and pops in step. The
  // final false turns off the parser's own exceptions; the WireError thrown by Refuse inside the
  // callback still reaches the caller.
  json j = json::parse(
      body,
      [&keys](int, json::parse_event_t event, json& parsed) {
        switch (event) {
          case json::parse_event_t::object_start:
          case json::parse_event_t::array_start: keys.emplace_back(); break;
          case json::parse_event_t::object_end:
          case json::parse_event_t::array_end:
            if (!keys.empty()) keys.pop_back();
            break;
          case json::parse_event_t::key: {
            if (keys.empty() || !parsed.is_string()) break;
            auto& seen = keys.back();
            const auto& name = parsed.get_ref<const std::string&>();
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
              Refuse(BackendErrorCode::InvalidRequest, "key " + Dump(json(name)) + " appears twice");
            seen.push_back(name);
            break;
          }
          default: break;
        }
        return true;
      },
      false);
  // With exceptions off, a syntax error shows up only as a discarded value, so this test has to
  // come before j is used.
  if (j.is_discarded()) Refuse(BackendErrorCode::InvalidRequest, "body is not valid JSON");
  if (!j.is_object()) Refuse(BackendErrorCode::InvalidRequest, "body must be a JSON object");
  return j;
}

LoginWithDeviceIdRequest DecodeLoginWithDeviceId(const json& j, const DecodeLimits& limits) {
  LoginWithDeviceIdRequest r;
  r.titleId = TitleField(j);
  r.androidDeviceId = StringField(j, "androidDeviceId", limits);
  // Absent means false here, although the struct starts with true: an account is created only when
  // the request says so.
  r.createAccount = BoolField(j, "createAccount", false);
  return r;
}

LoginWithEmailRequest DecodeLoginWithEmail(const json& j, const DecodeLimits& limits) {
  LoginWithEmailRequest r;
  r.titleId = TitleField(j);
  r.email = StringField(j, "email", limits);
  r.password = SecretField(j, "password");
  return r;
}

RegisterAccountRequest DecodeRegisterAccount(const json& j, const DecodeLimits& limits) {
  RegisterAccountRequest r;
  r.titleId = TitleField(j);
  r.displayName = StringField(j, "displayName", limits, true);
  r.email = StringField(j, "email", limits);
  r.password = SecretField(j, "password");
  r.requireBothUsernameAndEmail = BoolField(j, "requireBothUsernameAndEmail", false);
  // No user names are kept; a request that insists on both must at least bring one.
  if (r.requireBothUsernameAndEmail) StringField(j, "username", limits);
  return r;
}

// An empty currency code is let through for the caller to judge. An amount beyond 32 bits answers
// InvalidAmount, while a fraction or a string answers InvalidParams.
ModifyCurrencyRequest DecodeModifyCurrency(const json& j, const DecodeLimits& limits) {
  ModifyCurrencyRequest r;
  r.currencyCode = StringField(j, "currencyCode", limits, true);
  r.amount = Int32Field(j, "amount", BackendErrorCode::InvalidAmount);
  return r;
}

namespace {

// Reads `"name":` at `at`; false (and `at` left anywhere) when that is not what stands there.
bool PlainKey(std::string_view body, size_t& at, std::string_view name) {
  // The 3 covers the two quotes and the colon, so "amount": needs 9 bytes. The size is tested
  // first, which keeps the later indexing inside the body. The position must not be past the end
  // on entry, because the subtraction is unsigned. A space before the colon makes the match fail.
  if (body.size() - at < name.size() + 3 || body[at] != '"' || body.substr(at + 1, name.size()) != name ||
      body[at + 1 + name.size()] != '"' || body[at + 2 + name.size()] != ':')
    return false;
  at += name.size() + 3;
  return true;
}

// A string of printable ASCII without escapes: the same text as JSON reads it, and nothing
// HasControlChars or the UTF-8 check could object to.
bool PlainString(std::string_view body, size_t& at, const DecodeLimits& limits, std::string& out) {
  if (at >= body.size() || body[at] != '"') return false;
  const size_t start = ++at;
  while (at < body.size() && body[at] != '"') {
    const auto c = static_cast<unsigned char>(body[at]);
    if (c < 0x20 || c >= 0x7f || c == '\\') return false;
    ++at;
  }
  // The first test catches a string that never closes. The length is counted in bytes, as
  // StringField does it, and on success the position ends just behind the closing quote.
  if (at >= body.size() || at - start > limits.maxStringLength) return false;
  out.assign(body.substr(start, at - start));
  ++at;
  return true;
}

// A JSON integer within 32 bits ("-0" is 0); anything else (a fraction, an exponent, a leading
// zero, more than 32 bits) is left to the general path.
bool PlainInt32(std::string_view body, size_t& at, int32_t& out) {
  const bool negative = at < body.size() && body[at] == '-';
  if (negative) ++at;
  const size_t start = at;
  // The loop takes at most 11 digits, so the 64-bit value cannot overflow. Eleven digits are then
  // refused by count, and a ten-digit number such as 2147483648 by the range test, while
  // -2147483648 passes because the sign is applied before that test.
  int64_t value = 0;
  while (at < body.size() && body[at] >= '0' && body[at] <= '9' && at - start < 11) value = value * 10 + (body[at++] - '0');
  const size_t digits = at - start;
  if (digits == 0 || digits > 10 || (digits > 1 && body[start] == '0')) return false;
  if (at < body.size() && (body[at] == '.' || body[at] == 'e' || body[at] == 'E' || (body[at] >= '0' && body[at] <= '9')))
    return false;
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
  out = static_cast<int32_t>(value);
  return true;
}

}  // namespace

// An empty result does not mean a bad request, only that the body must take the general path,
// which also words the errors. Whatever is accepted here must decode exactly as ParseRequestBody
// and DecodeModifyCurrency would: {"currencyCode":"CO","amount":5} is read here, but the same text
// with a space after a colon is not. A change to the rules of one path has to be made in the
// other.
std::optional<ModifyCurrencyRequest> DecodePlainModifyCurrency(std::string_view body, const DecodeLimits& limits) {
  ModifyCurrencyRequest r;
  size_t at = 0;
  if (body.empty() || body[at++] != '{') return std::nullopt;
  auto code = [&] { return PlainKey(body, at, "currencyCode") && PlainString(body, at, limits, r.currencyCode); };
  auto amount = [&] { return PlainKey(body, at, "amount") && PlainInt32(body, at, r.amount); };
  // This only picks which order to try; PlainKey still checks the whole key. The size test keeps
  // substr from starting past the end.
  const bool codeFirst = body.size() > 2 && body.substr(1, 3) == "\"cu";
  // Each part moves the shared position forward, so the parts must run left to right and stop at
  // the first that fails, as && makes sure.
  const bool read = codeFirst ? code() && at < body.size() && body[at++] == ',' && amount()
                              : amount() && at < body.size() && body[at++] == ',' && code();
  // The closing brace has to be the very last byte. A third key, a repeated key or trailing space
  // therefore falls back to the general path, where duplicates are refused.
  if (!read || at + 1 != body.size() || body[at] != '}') return std::nullopt;
  return r;
}

CombinedInfoCall DecodeGetCombinedInfo(const json& j, const DecodeLimits& limits) {
  CombinedInfoCall c;
  // The title id may be absent, but one that is present must be a string: null is refused. The
  // player id must be present, though it may be empty.
  if (j.contains("titleId")) c.titleId = TitleField(j);
  c.request.playerId = StringField(j, "playerId", limits, true);
  // The three flags default to false when absent, unlike the struct's own defaults, so a request
  // gets only what it asks for by name.
  c.request.getUserVirtualCurrency = BoolField(j, "getUserVirtualCurrency", false);
  c.request.getPlayerProfile = BoolField(j, "getPlayerProfile", false);
  c.request.getUserAccountInfo = BoolField(j, "getUserAccountInfo", false);
  return c;
}

PurchaseCatalogItemRequest DecodePurchaseCatalogItem(const json& j, const DecodeLimits& limits) {
  PurchaseCatalogItemRequest r;
  r.itemId = StringField(j, "itemId", limits, true);
  r.currencyCode = StringField(j, "currencyCode", limits, true);
  // An integer price beyond 32 bits answers WrongPrice; one that is not an integer answers
  // InvalidParams.
  r.price = Int32Field(j, "price", BackendErrorCode::WrongPrice);
  return r;
}

ReportTamperRequest DecodeReportTamper(const json& j, const DecodeLimits& limits) {
  ReportTamperRequest r;
  r.kind = StringField(j, "kind", limits, true);
  // An empty kind passes StringField and is turned away here, so it answers InvalidRequest like
  // other unknown kinds rather than InvalidParams.
  if (r.kind != "rooted" && r.kind != "clock-jump" && r.kind != "clock-rate")
    Refuse(BackendErrorCode::InvalidRequest, "kind is rooted, clock-jump or clock-rate");
  r.detail = StringField(j, "detail", limits, true);
  return r;
}

// ---- results ----

json Encode(const LoginReply& r) {
  return {{"playerId", r.result.playerId}, {"sessionTicket", r.sessionTicket}, {"newlyCreated", r.result.newlyCreated}};
}

json Encode(const ModifyCurrencyResult& r) {
  return {{"currencyCode", r.currencyCode}, {"balance", r.balance}, {"changedBy", r.changedBy}};
}

// Writes the same bytes as Dump(Encode(r)) without building a JSON object, for example
// {"balance":120,"changedBy":20,"currencyCode":"CO"}. A field added to that Encode must be added
// here too, at its sorted place.
std::string EncodeText(const ModifyCurrencyResult& r) {
  const bool plain = std::all_of(r.currencyCode.begin(), r.currencyCode.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
  });
  // A code with a quote, a backslash, a control character or a non-ASCII byte may need escaping or
  // replacing, which is left to the library.
  if (!plain) return Dump(Encode(r));
  // The keys in the order JSON objects keep them (sorted), as Dump writes them.
  std::string out;
  out.reserve(48 + r.currencyCode.size());
  out += "{\"balance\":";
  out += std::to_string(r.balance);
  out += ",\"changedBy\":";
  out += std::to_string(r.changedBy);
  out += ",\"currencyCode\":\"";
  out += r.currencyCode;
  out += "\"}";
  return out;
}

json Encode(const InventoryResult& r) { return {{"balances", r.balances}, {"items", json::array()}}; }

// The player id is the one asked for, not one from the result. Sections that were not requested
// are left out altogether, and DecodeCombinedInfoResult reads a missing section as empty. The
// account-info flag adds nothing to the answer.
json Encode(const CombinedInfoResult& r, const GetCombinedInfoRequest& asked) {
  json j = {{"playerId", asked.playerId}};
  if (asked.getPlayerProfile) j["profile"] = {{"playerId", r.profilePlayerId}, {"displayName", r.displayName}};
  if (asked.getUserVirtualCurrency) j["balances"] = r.balances;
  return j;
}

// DecodeServerTimeResult reads only utcMs; the formatted time repeats the same moment as text.
json Encode(const ServerTimeResult& r) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r.utc.time_since_epoch()).count();
  return {{"utcMs", ms}, {"time", FormatUtc(r.utc)}};
}

json Encode(const PurchaseResult& r) {
  return {{"itemId", r.itemId}, {"price", r.price}, {"priceList", r.priceList}, {"balance", r.balance}};
}

// The player id and the session ticket are required, so at() throws when either is missing;
// newlyCreated falls back to false.
LoginReply DecodeLoginReply(const json& j) {
  LoginReply r;
  r.result.playerId = j.at("playerId").get<std::string>();
  r.result.newlyCreated = j.value("newlyCreated", false);
  r.sessionTicket = j.at("sessionTicket").get<std::string>();
  return r;
}

ModifyCurrencyResult DecodeModifyCurrencyResult(const json& j) {
  ModifyCurrencyResult r;
  r.currencyCode = j.at("currencyCode").get<std::string>();
  r.balance = AnswerInt<int32_t>(j.at("balance"), "balance");
  // An answer without changedBy still decodes, with 0 in its place, whereas a missing balance
  // throws.
  r.changedBy = j.contains("changedBy") ? AnswerInt<int32_t>(j.at("changedBy"), "changedBy") : 0;
  return r;
}

InventoryResult DecodeInventoryResult(const json& j) { return InventoryResult{BalancesOf(j.at("balances"))}; }

CombinedInfoResult DecodeCombinedInfoResult(const json& j) {
  CombinedInfoResult c;
  if (j.contains("balances")) c.balances = BalancesOf(j.at("balances"));
  // The test must come first: on a const object, operator[] with an absent key is undefined rather
  // than creating the entry.
  if (j.contains("profile")) {
    c.profilePlayerId = j["profile"].value("playerId", std::string());
    c.displayName = j["profile"].value("displayName", std::string());
  }
  return c;
}

json Encode(const ReportTamperResult&) { return json::object(); }

ReportTamperResult DecodeReportTamperResult(const json& j) {
  (void)j.get<json::object_t>();  // throws on anything but an object
  return {};
}

ServerTimeResult DecodeServerTimeResult(const json& j) {
  // The clock counts finer than milliseconds: a time past its range (about the year 2262) would
  // overflow on the way in.
  const int64_t ms = AnswerInt<int64_t>(j.at("utcMs"), "utcMs");
  // The clock's largest value cut to whole milliseconds, less one to stay clear of the edge. On a
  // clock that counts nanoseconds this is 9223372036853, and the same bound is used for negative
  // times.
  constexpr int64_t kLimit = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::duration::max()).count() - 1;
  if (ms > kLimit || ms < -kLimit) throw std::out_of_range("utcMs out of the clock's range");
  return ServerTimeResult{std::chrono::system_clock::time_point(std::chrono::milliseconds(ms))};
}

PurchaseResult DecodePurchaseResult(const json& j) {
  // Only the first two members are set here; the price list and the balance may be absent from the
  // answer and then stay empty and 0.
  PurchaseResult r{j.at("itemId").get<std::string>(), AnswerInt<int32_t>(j.at("price"), "price")};
  r.priceList = j.value("priceList", "");
  if (j.contains("balance")) r.balance = AnswerInt<int32_t>(j.at("balance"), "balance");
  return r;
}

// ---- errors ----

json Encode(const BackendError& e) {
  return {{"error", std::string(BackendErrorName(e.code))},
          {"errorCode", static_cast<int>(e.code)},
          {"status", HttpStatusFor(e.code)},
          {"message", e.message}};
}

BackendError DecodeError(int httpStatus, std::string_view text) {
  BackendError err;
  err.httpStatus = httpStatus;
  // With exceptions off, text that is not JSON, such as an HTML error page, gives a discarded
  // value. That is no object, so the error is then judged by the HTTP status alone.
  json body = json::parse(text, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_string()) {
    // A name not in the table becomes Unknown, and the status is not consulted to refine it.
    err.code = BackendErrorFromName(body["error"].get<std::string>());
    if (body.contains("message") && body["message"].is_string()) err.message = body["message"].get<std::string>();
    return err;
  }
  // 503 must be tested before the general test for 500 and above, which would swallow it. So 502
  // becomes InternalServerError, while a bare 404 becomes Unknown.
  if (httpStatus == 503) err.code = BackendErrorCode::ServiceUnavailable;
  else if (httpStatus == 413) err.code = BackendErrorCode::RequestTooLarge;
  else if (httpStatus == 429) err.code = BackendErrorCode::RateLimitExceeded;
  else if (httpStatus >= 500) err.code = BackendErrorCode::InternalServerError;
  else err.code = BackendErrorCode::Unknown;
  err.message = "HTTP " + std::to_string(httpStatus);
  return err;
}

}  // namespace hilo::wire

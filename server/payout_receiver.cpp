/*
 * Takes a posted payout form from its raw body to a stored request or a stored refusal. Control
 * runs through the per-address allowance, the session lookup, form decoding, the check of the
 * posted player against the session, and last the search for an unclaimed purchase inside the same
 * write that adds the request. A post over its allowance is answered without a row; later refusals
 * go through Refuse, which writes to the accounts store, while requests go to the player's own
 * store. The normalised account is stored with the request, so the review can compare accounts by
 * plain equality.
 */
#include "server/payout_receiver.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "server/ledger.h"
#include "server/payout_records.h"

namespace hilo::server {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// Well-formed UTF-8 (no overlongs, no surrogates) with no control character.
bool CleanText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Bytes 0x80 to 0xC1 cannot start a character and give 0. Bytes above 0xF4 fall into the 3
    // branch, which is why the next line tests for them separately.
    int len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (len == 0 || b > 0xF4 || i + static_cast<size_t>(len) > s.size()) return false;
    // Keeps the payload bits of the lead byte. For C3 A9 the mask is 0xFF >> 3 = 0x1F, leaving 3,
    // and the loop makes (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = b & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
    i += static_cast<size_t>(len);
  }
  return true;
}

std::string FieldsJson(const PostedFields& fields) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& [k, v] : fields) all.push_back({k, v});
  return wire::Dump(all);
}

const std::string* Field(const PostedFields& fields, const std::string& name) {
  if (name.empty()) return nullptr;
  for (const auto& [k, v] : fields)
    if (k == name) return &v;
  return nullptr;
}

bool ListNames(const std::string& priceList, const std::string& method) {
  size_t start = 0;
  for (;;) {
    size_t plus = priceList.find('+', start);
    // Compares a whole entry between plus signs, so a method that is only the start of an entry
    // does not match. For "PayPal+Paytm" and "Paytm" the first entry fails, start becomes 7 and
    // the rest matches.
    if (priceList.compare(start, plus == std::string::npos ? std::string::npos : plus - start, method) == 0) return true;
    if (plus == std::string::npos) return false;
    start = plus + 1;
  }
}

}  // namespace

std::optional<PostedFields> DecodePayoutForm(std::string_view body, const FormDecodeLimits& limits, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<PostedFields> {
    if (why) *why = reason;
    return std::nullopt;
  };
  PostedFields out;
  std::set<std::string> names;
  // An empty body is a valid form without fields; without this line the loop would refuse it for a
  // missing name.
  if (body.empty()) return out;
  size_t start = 0;
  // The bound is inclusive so that a trailing "&" yields one more, empty pair: "a=1&" is refused
  // as a field without a name.
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    std::string_view pair = body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = pair.find('=');
    std::string name, value;
    // Splitting comes before decoding, so an escaped "&" or "=" stays part of its text. Without
    // "=" eq is npos and the whole pair is the name, with an empty value.
    if (!PercentDecode(pair.substr(0, eq), name)) return fail("bad escape in a field name");
    if (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), value)) return fail("bad escape in a value");
    if (name.empty()) return fail("a field without a name");
    if (name.size() > limits.maxNameLength || value.size() > limits.maxValueLength) return fail("a field too long");
    if (!CleanText(name) || !CleanText(value)) return fail("text that is not clean UTF-8");
    // Checked on decoded names, so "a" and "%61" collide. A repeat would otherwise make the
    // meaning depend on which one Field finds first.
    if (!names.insert(name).second) return fail("a field named twice");
    out.emplace_back(std::move(name), std::move(value));
    if (out.size() > limits.maxFields) return fail("too many fields");
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string NormalisedAccount(AccountKind kind, std::string_view account) {
  std::string s(account);
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  if (kind == AccountKind::Phone) {
    std::string digits;
    for (char c : s)
      if (c >= '0' && c <= '9') digits.push_back(c);
    // The length tests leave a ten-digit number that itself begins with 91 untouched. 91 plus ten
    // digits and 0 plus the same ten digits both end as those ten.
    if (digits.size() == 12 && digits.rfind("91", 0) == 0) digits.erase(0, 2);
    if (digits.size() == 11 && digits[0] == '0') digits.erase(0, 1);
    // Text without digits is compared as trimmed text, so that such accounts do not all share an
    // empty key.
    return digits.empty() ? s : digits;
  }
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t at = s.rfind('@');
  if (at == std::string::npos) return s;
  std::string local = s.substr(0, at), domain = s.substr(at + 1);
  if (size_t plus = local.find('+'); plus != std::string::npos) local.erase(plus);
  // The dots go only for these two domains, which are one mail service; elsewhere a dot can tell
  // two mailboxes apart.
  if (domain == "gmail.com" || domain == "googlemail.com") {
    local.erase(std::remove(local.begin(), local.end(), '.'), local.end());
    domain = "gmail.com";
  }
  return local + "@" + domain;
}

PayoutAnswer PayoutReceiver::Refuse(const PayoutMethodConfig& method, ErrorCode code, const std::string& sessionPlayer,
                                    const std::string& postedPlayer, std::string_view fields,
                                    const std::string& remoteAddr) {
  payouts::RefusalRow row;
  row.timeMs = context_.NowMs();
  row.method = method.method;
  row.reason = std::string(ErrorName(code));
  row.sessionPlayer = sessionPlayer;
  row.postedPlayer = postedPlayer;
  row.fields = std::string(fields);
  row.remoteAddr = remoteAddr;
  ThrowIf(context_.storage.Accounts().Write([&](Db& db) -> WorkResult {
    payouts::AddRefusal(db, row);
    return std::nullopt;
  }));
  PayoutAnswer a;
  a.status = HttpStatusFor(code);
  a.body = std::string(ErrorName(code));
  a.refused = code;
  return a;
}

bool PayoutReceiver::TakePostToken(const std::string& remoteAddr) {
  Store& accounts = context_.storage.Accounts();
  // One instance alone keeps the buckets in memory; instances sharing a database keep them there,
  // so that a balancer spreading one address's posts does not multiply its allowance.
  if (accounts.WritesInBackground()) return postsByAddress_.Take(remoteAddr);
  // Wall-clock time, since instances on different machines must agree on a bucket's age.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  bool taken = false;
  WorkResult failed = accounts.WriteOneStatement([&](Db& db) -> WorkResult {
    // The rate is passed per hour as a whole number: 0.1 * 3600 = 360, which fills a burst of 20
    // in 200 seconds.
    taken = ledger::TakePostToken(db, remoteAddr, static_cast<int64_t>(kPostBurst),
                                  static_cast<int64_t>(kPostsPerSecond * 3600), now);
    return std::nullopt;
  });
  if (failed) return postsByAddress_.Take(remoteAddr);  // the post fails at its store anyway
  static std::atomic<uint64_t> posts{0};
  if (++posts % 256 == 0)  // a bucket untouched for an hour is full again: swept on its own
    (void)accounts.WriteOneStatement([&](Db& db) -> WorkResult {
      ledger::PurgePostBuckets(db, now - 3'600'000, 1000);
      return std::nullopt;
    });
  return taken;
}

PayoutAnswer PayoutReceiver::Receive(const PayoutMethodConfig& method, std::string_view contentType,
                                     std::string_view body, std::string_view ticket, const std::string& remoteAddr) {
  if (!TakePostToken(remoteAddr)) {
    PayoutAnswer busy;
    busy.status = HttpStatusFor(ErrorCode::RateLimitExceeded);
    busy.body = std::string(ErrorName(ErrorCode::RateLimitExceeded));
    busy.refused = ErrorCode::RateLimitExceeded;
    return busy;
  }
  FormDecodeLimits limits;
  limits.maxValueLength = context_.config.limits.maxStringLength;
  // Looked up before decoding, so that even a refused malformed body is recorded with its
  // session's player.
  const auto session = sessions_.PlayerFor(ticket);
  const std::string sessionPlayer = session.value_or("");
  // Refused bodies are kept only as far as they decode; a body that does not is kept as nothing.
  std::optional<PostedFields> fields;
  const bool formType = contentType.substr(0, contentType.find(';')) == "application/x-www-form-urlencoded";
  if (formType) fields = DecodePayoutForm(body, limits);
  if (!fields) return Refuse(method, ErrorCode::InvalidRequest, sessionPlayer, "", "[]", remoteAddr);
  const std::string all = FieldsJson(*fields);
  const std::string* posted = Field(*fields, method.playerIdField);
  const std::string postedPlayer = posted ? *posted : "";
  if (!session) return Refuse(method, ErrorCode::NotAuthenticated, "", postedPlayer, all, remoteAddr);
  // A form without the player field goes on under the session's player; only a differing name is
  // refused.
  if (posted && *posted != *session) return Refuse(method, ErrorCode::AccessDenied, sessionPlayer, postedPlayer, all, remoteAddr);

  payouts::RequestRow r;
  r.playerId = *session;
  r.method = method.method;
  auto text = [&](const std::string& name) {
    const std::string* v = Field(*fields, name);
    return v ? *v : std::string();
  };
  r.amount = text(method.amountField);
  r.fullName = text(method.fullNameField);
  for (const auto& name : method.accountFields)
    if (const std::string* v = Field(*fields, name)) {
      r.account = *v;
      break;
    }
  r.accountKey = NormalisedAccount(method.accountKind, r.account);
  r.country = text(method.countryField);
  r.payoutDate = text(method.payoutDateField);
  r.gameName = text(method.gameNameField);
  r.fields = all;
  r.remoteAddr = remoteAddr;
  r.timeMs = context_.NowMs();
  r.state = "requested";
  r.stateMs = r.timeMs;
  auto items = method.items.find(r.amount);

  // The search and the insert share one write; in two, two posts could both find the same purchase
  // free.
  WorkResult stored = context_.storage.ForPlayer(r.playerId).Write([&](Db& db) -> WorkResult {
    // Clears what an earlier run of this callback may have chosen, should the store run it again.
    r.purchaseId.reset();
    if (items != method.items.end()) {
      bool claimedOne = false;
      for (const auto& p : payouts::PurchasesOf(db, r.playerId)) {
        if (std::find(items->second.begin(), items->second.end(), p.itemId) == items->second.end()) continue;
        if (!ListNames(p.priceList, method.method)) continue;
        // A claimed match is remembered and the search goes on, as the player may have bought the
        // item twice. If all matches are claimed the answer is PayoutAlreadyRequested; with no
        // match it is PayoutPurchaseNotFound.
        if (payouts::PurchaseClaimed(db, r.playerId, p.purchaseId)) {
          claimedOne = true;
          continue;
        }
        r.purchaseId = p.purchaseId;
        break;
      }
      if (!r.purchaseId)
        return ApiError{claimedOne ? ErrorCode::PayoutAlreadyRequested : ErrorCode::PayoutPurchaseNotFound,
                        "no unclaimed purchase for this payout"};
    }
    payouts::AddRequest(db, r);
    return std::nullopt;
  });
  if (stored) return Refuse(method, stored->code, sessionPlayer, postedPlayer, all, remoteAddr);
  return PayoutAnswer{};
}

}  // namespace hilo::server

#include "server/api.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>

namespace hilo::server {

using nlohmann::json;

namespace {

ApiError Err(ErrorCode code, std::string message) { return ApiError{code, std::move(message)}; }

ApiReply Ok(json body) { return ApiReply{200, std::move(body)}; }

// Refuses any byte below 0x20 and DEL: identifiers and names never need them.
bool HasControlChars(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// A request field, checked for presence and type. A failed check throws ApiError.
const json& Field(const json& req, const char* name) {
  auto it = req.find(name);
  if (it == req.end() || it->is_null()) throw Err(ErrorCode::InvalidParams, std::string("missing field ") + name);
  return *it;
}

std::string StringField(const json& req, const char* name, size_t maxLength, bool allowEmpty = false) {
  const json& v = Field(req, name);
  if (!v.is_string()) throw Err(ErrorCode::InvalidParams, std::string(name) + " must be a string");
  std::string s = v.get<std::string>();
  if (!allowEmpty && s.empty()) throw Err(ErrorCode::InvalidParams, std::string(name) + " is empty");
  if (s.size() > maxLength) throw Err(ErrorCode::InvalidParams, std::string(name) + " is too long");
  if (HasControlChars(s)) throw Err(ErrorCode::InvalidParams, std::string(name) + " holds control characters");
  return s;
}

bool BoolField(const json& req, const char* name, bool fallback) {
  auto it = req.find(name);
  if (it == req.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw Err(ErrorCode::InvalidParams, std::string(name) + " must be true or false");
  return it->get<bool>();
}

// An integer field; out-of-range values answer `rangeError`.
int32_t Int32Field(const json& req, const char* name, ErrorCode rangeError) {
  const json& v = Field(req, name);
  if (!v.is_number_integer()) throw Err(ErrorCode::InvalidParams, std::string(name) + " must be an integer");
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
      throw Err(rangeError, std::string(name) + " is outside 32 bits");
    return static_cast<int32_t>(u);
  }
  auto n = v.get<int64_t>();
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    throw Err(rangeError, std::string(name) + " is outside 32 bits");
  return static_cast<int32_t>(n);
}

std::string RandomHex(size_t bytes, bool upper) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  static const char* lowerDigits = "0123456789abcdef";
  static const char* upperDigits = "0123456789ABCDEF";
  const char* digits = upper ? upperDigits : lowerDigits;
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  sodium_memzero(raw.data(), raw.size());
  return out;
}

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

void AppendLedger(Db& db, const std::string& playerId, const std::string& code, int64_t delta, int64_t after,
                  std::string_view operation, int64_t nowMs) {
  auto s = db.Prepare(
      "INSERT INTO ledger(player_id, code, delta, balance_after, operation, time_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  s->Bind(1, playerId).Bind(2, code).Bind(3, delta).Bind(4, after).Bind(5, operation).Bind(6, nowMs).Run();
}

std::optional<int64_t> ReadBalance(Db& db, const std::string& playerId, const std::string& code) {
  auto s = db.Prepare("SELECT amount FROM balances WHERE player_id = ?1 AND code = ?2");
  s->Bind(1, playerId).Bind(2, code);
  if (!s->Step()) return std::nullopt;
  return s->Int(0);
}

void WriteBalance(Db& db, const std::string& playerId, const std::string& code, int64_t amount) {
  auto s = db.Prepare("UPDATE balances SET amount = ?3 WHERE player_id = ?1 AND code = ?2");
  s->Bind(1, playerId).Bind(2, code).Bind(3, amount).Run();
}

}  // namespace

ApiReply ErrorReply(const ApiError& error) {
  json body = {{"error", std::string(ErrorName(error.code))},
               {"errorCode", static_cast<int>(error.code)},
               {"status", HttpStatusFor(error.code)},
               {"message", error.message}};
  return ApiReply{HttpStatusFor(error.code), std::move(body)};
}

std::string FormatUtc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  int millis = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

Api::Api(TitleConfig config, Storage& storage, ServerClock clock)
    : config_(std::move(config)), storage_(storage), clock_(std::move(clock)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

int64_t Api::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

ApiReply Api::Handle(std::string_view operation, std::string_view body, std::string_view ticket) {
  enum class Op { Device, Email, Register, Add, Subtract, Inventory, Combined, Time, Purchase };
  static const std::map<std::string_view, Op> ops = {
      {"LoginWithDeviceId", Op::Device},      {"LoginWithEmail", Op::Email},
      {"RegisterAccount", Op::Register},      {"AddCurrency", Op::Add},
      {"SubtractCurrency", Op::Subtract},     {"GetInventory", Op::Inventory},
      {"GetCombinedInfo", Op::Combined},      {"GetServerTime", Op::Time},
      {"PurchaseCatalogItem", Op::Purchase},
  };
  auto found = ops.find(operation);
  if (found == ops.end()) return ErrorReply(Err(ErrorCode::UnknownOperation, "no such operation"));

  try {
    json req = json::object();
    if (!body.empty()) {
      req = json::parse(body, nullptr, false);
      if (req.is_discarded()) return ErrorReply(Err(ErrorCode::InvalidRequest, "body is not valid JSON"));
      if (!req.is_object()) return ErrorReply(Err(ErrorCode::InvalidRequest, "body must be a JSON object"));
    }
    switch (found->second) {
      case Op::Device: return LoginWithDeviceId(req);
      case Op::Email: return LoginWithEmail(req);
      case Op::Register: return RegisterAccount(req);
      default: break;
    }
    auto playerId = PlayerForTicket(ticket);
    if (!playerId) return ErrorReply(Err(ErrorCode::NotAuthenticated, "sign in first"));
    switch (found->second) {
      case Op::Add: return ModifyCurrency(*playerId, req, true);
      case Op::Subtract: return ModifyCurrency(*playerId, req, false);
      case Op::Inventory: return GetInventory(*playerId);
      case Op::Combined: return GetCombinedInfo(*playerId, req);
      case Op::Time: return GetServerTime();
      case Op::Purchase: return PurchaseCatalogItem(*playerId, req);
      default: break;
    }
    return ErrorReply(Err(ErrorCode::UnknownOperation, "no such operation"));
  } catch (const ApiError& e) {
    return ErrorReply(e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hilo-server: %.*s failed: %s\n", static_cast<int>(operation.size()), operation.data(), e.what());
    return ErrorReply(Err(ErrorCode::InternalServerError, "internal error"));
  }
}

std::optional<ApiError> Api::CheckTitle(const json& req) const {
  auto it = req.find("titleId");
  if (it == req.end() || !it->is_string()) return Err(ErrorCode::InvalidTitleId, "titleId missing");
  if (it->get<std::string>() != config_.titleId) return Err(ErrorCode::InvalidTitleId, "unknown title");
  return std::nullopt;
}

std::optional<std::string> Api::PlayerForTicket(std::string_view ticket) const {
  if (ticket.empty()) return std::nullopt;
  std::shared_lock lock(sessionMutex_);
  auto it = sessions_.find(std::string(ticket));
  if (it == sessions_.end()) return std::nullopt;
  if (NowMs() - it->second.signedInMs > config_.limits.sessionHours * 3600 * 1000) return std::nullopt;
  return it->second.playerId;
}

std::map<std::string, int32_t> Api::Balances(Db& db, const std::string& playerId) const {
  std::map<std::string, int32_t> out;
  auto s = db.Prepare("SELECT code, amount FROM balances WHERE player_id = ?1");
  s->Bind(1, playerId);
  while (s->Step()) {
    std::string code = s->Text(0);
    if (config_.FindCurrency(code)) out[code] = static_cast<int32_t>(s->Int(1));
  }
  // A code the title gained after the last sign-in reads as its starting balance until then.
  for (const auto& c : config_.currencies) out.emplace(c.code, c.startingBalance);
  return out;
}

void Api::CreateMissingBalances(Db& db, const std::string& playerId, int64_t nowMs) const {
  for (const auto& c : config_.currencies) {
    if (ReadBalance(db, playerId, c.code)) continue;
    auto s = db.Prepare("INSERT INTO balances(player_id, code, amount) VALUES(?1, ?2, ?3)");
    s->Bind(1, playerId).Bind(2, c.code).Bind(3, c.startingBalance).Run();
    AppendLedger(db, playerId, c.code, c.startingBalance, c.startingBalance, "Create", nowMs);
  }
}

std::string Api::NewPlayer(Db& accounts, const std::string& displayName, int64_t nowMs) const {
  for (;;) {
    std::string id = RandomHex(8, true);
    auto exists = accounts.Prepare("SELECT 1 FROM players WHERE player_id = ?1");
    exists->Bind(1, id);
    if (exists->Step()) continue;
    auto s = accounts.Prepare("INSERT INTO players(player_id, display_name, created_ms) VALUES(?1, ?2, ?3)");
    s->Bind(1, id).Bind(2, displayName).Bind(3, nowMs).Run();
    return id;
  }
}

ApiReply Api::SignedIn(const std::string& playerId, bool newlyCreated) {
  // The account and its balances are in different files, so they are two commits: a crash
  // between them leaves an account without balances, which this fills in at the next sign-in.
  Store& shard = storage_.ForPlayer(playerId);
  bool complete = shard.Read([&](Db& db) {
    auto s = db.Prepare("SELECT code FROM balances WHERE player_id = ?1");
    s->Bind(1, playerId);
    size_t have = 0;
    while (s->Step())
      if (config_.FindCurrency(s->Text(0))) ++have;
    return have == config_.currencies.size();
  });
  if (!complete) {
    int64_t now = NowMs();
    if (auto err = shard.Write([&](Db& db) -> WorkResult {
          CreateMissingBalances(db, playerId, now);
          return std::nullopt;
        }))
      return ErrorReply(*err);
  }
  std::string ticket = RandomHex(32, false);  // 256 bits
  {
    int64_t now = NowMs();
    int64_t ttlMs = config_.limits.sessionHours * 3600 * 1000;
    std::unique_lock lock(sessionMutex_);
    // Expired tickets are dropped now and then, so that sign-ins cannot grow the table forever.
    if (++signInsSincePurge_ >= 4096) {
      signInsSincePurge_ = 0;
      std::erase_if(sessions_, [&](const auto& kv) { return now - kv.second.signedInMs > ttlMs; });
    }
    sessions_[ticket] = Session{playerId, now};
  }
  return Ok({{"playerId", playerId}, {"sessionTicket", ticket}, {"newlyCreated", newlyCreated}});
}

ApiReply Api::LoginWithDeviceId(const json& req) {
  if (auto err = CheckTitle(req)) return ErrorReply(*err);
  std::string deviceId = StringField(req, "androidDeviceId", config_.limits.maxStringLength);
  bool create = BoolField(req, "createAccount", false);

  auto existing = storage_.Accounts().Read([&](Db& db) -> std::optional<std::string> {
    auto s = db.Prepare("SELECT player_id FROM devices WHERE device_id = ?1");
    s->Bind(1, deviceId);
    if (!s->Step()) return std::nullopt;
    return s->Text(0);
  });
  if (existing) return SignedIn(*existing, false);
  if (!create) return ErrorReply(Err(ErrorCode::AccountNotFound, "no account for this device"));

  std::string playerId;
  bool created = false;
  int64_t now = NowMs();
  auto err = storage_.Accounts().Write([&](Db& db) -> WorkResult {
    // Two first sign-ins of one device may race: the writer decides, the second joins the first.
    auto s = db.Prepare("SELECT player_id FROM devices WHERE device_id = ?1");
    s->Bind(1, deviceId);
    if (s->Step()) {
      playerId = s->Text(0);
      created = false;
      return std::nullopt;
    }
    playerId = NewPlayer(db, "", now);
    auto ins = db.Prepare("INSERT INTO devices(device_id, player_id) VALUES(?1, ?2)");
    ins->Bind(1, deviceId).Bind(2, playerId).Run();
    created = true;
    return std::nullopt;
  });
  if (err) return ErrorReply(*err);
  return SignedIn(playerId, created);
}

ApiReply Api::LoginWithEmail(const json& req) {
  if (auto err = CheckTitle(req)) return ErrorReply(*err);
  std::string email = Lower(StringField(req, "email", config_.limits.maxStringLength));
  const json& pw = Field(req, "password");
  if (!pw.is_string()) throw Err(ErrorCode::InvalidParams, "password must be a string");
  std::string password = pw.get<std::string>();
  if (!PlausibleEmail(email)) return ErrorReply(Err(ErrorCode::InvalidEmailAddress, "not an e-mail address"));

  struct Row {
    std::string playerId, hash;
  };
  auto row = storage_.Accounts().Read([&](Db& db) -> std::optional<Row> {
    auto s = db.Prepare("SELECT player_id, password_hash FROM emails WHERE email = ?1");
    s->Bind(1, email);
    if (!s->Step()) return std::nullopt;
    return Row{s->Text(0), s->Text(1)};
  });
  if (!row) return ErrorReply(Err(ErrorCode::AccountNotFound, "no account with this e-mail address"));
  bool ok = VerifyPassword(row->hash, password);
  sodium_memzero(password.data(), password.size());
  if (!ok) return ErrorReply(Err(ErrorCode::InvalidUsernameOrPassword, "wrong e-mail address or password"));
  return SignedIn(row->playerId, false);
}

ApiReply Api::RegisterAccount(const json& req) {
  if (auto err = CheckTitle(req)) return ErrorReply(*err);
  std::string displayName = StringField(req, "displayName", config_.limits.maxStringLength, true);
  std::string email = Lower(StringField(req, "email", config_.limits.maxStringLength));
  const json& pw = Field(req, "password");
  if (!pw.is_string()) throw Err(ErrorCode::InvalidParams, "password must be a string");
  std::string password = pw.get<std::string>();
  if (BoolField(req, "requireBothUsernameAndEmail", false))
    StringField(req, "username", config_.limits.maxStringLength);  // we keep no user names; only insist on one
  if (!PlausibleEmail(email)) return ErrorReply(Err(ErrorCode::InvalidEmailAddress, "not an e-mail address"));
  if (password.size() < config_.limits.minPasswordLength || password.size() > config_.limits.maxPasswordLength ||
      password.find('\0') != std::string::npos)
    return ErrorReply(Err(ErrorCode::InvalidPassword, "password length not accepted"));

  auto taken = [&](Db& db) {
    auto s = db.Prepare("SELECT 1 FROM emails WHERE email = ?1");
    s->Bind(1, email);
    return s->Step();
  };
  if (storage_.Accounts().Read(taken)) return ErrorReply(Err(ErrorCode::EmailAddressNotAvailable, "e-mail address already registered"));

  // Hashing happens here, on the request's own thread; the writer only stores the result.
  std::string hash = HashPassword(password);
  sodium_memzero(password.data(), password.size());

  std::string playerId;
  int64_t now = NowMs();
  auto err = storage_.Accounts().Write([&](Db& db) -> WorkResult {
    if (taken(db)) return Err(ErrorCode::EmailAddressNotAvailable, "e-mail address already registered");
    playerId = NewPlayer(db, displayName, now);
    auto s = db.Prepare("INSERT INTO emails(email, player_id, password_hash) VALUES(?1, ?2, ?3)");
    s->Bind(1, email).Bind(2, playerId).Bind(3, hash).Run();
    return std::nullopt;
  });
  if (err) return ErrorReply(*err);
  return SignedIn(playerId, true);
}

ApiReply Api::ModifyCurrency(const std::string& playerId, const json& req, bool add) {
  std::string code = StringField(req, "currencyCode", config_.limits.maxStringLength, true);
  int32_t amount = Int32Field(req, "amount", ErrorCode::InvalidAmount);
  if (amount < 0) return ErrorReply(Err(ErrorCode::InvalidAmount, "amount must not be negative"));
  const CurrencyConfig* currency = config_.FindCurrency(code);
  if (!currency) return ErrorReply(Err(ErrorCode::CurrencyNotFound, "unknown currency"));

  int64_t balance = 0;
  int64_t now = NowMs();
  bool allowNegative = config_.limits.allowNegativeBalances;
  const int64_t delta = add ? amount : -static_cast<int64_t>(amount);
  const int64_t floor = (add || allowNegative) ? std::numeric_limits<int32_t>::min() : 0;
  auto err = storage_.ForPlayer(playerId).Write([&](Db& db) -> WorkResult {
    {
      // The common case in one statement: the range checks ride along in the WHERE clause.
      auto s = db.Prepare(
          "UPDATE balances SET amount = amount + ?3 WHERE player_id = ?1 AND code = ?2 "
          "AND amount + ?3 BETWEEN ?4 AND 2147483647 RETURNING amount");
      s->Bind(1, playerId).Bind(2, code).Bind(3, delta).Bind(4, floor);
      if (s->Step()) balance = s->Int(0);
      else balance = std::numeric_limits<int64_t>::min();
    }
    if (balance == std::numeric_limits<int64_t>::min()) {
      // Refused or no row yet: find out which.
      auto current = ReadBalance(db, playerId, code);
      if (!current) {
        CreateMissingBalances(db, playerId, now);
        current = ReadBalance(db, playerId, code);
        if (!current) return Err(ErrorCode::InternalServerError, "balance missing");
      }
      int64_t next = *current + delta;
      if (next > std::numeric_limits<int32_t>::max() || next < std::numeric_limits<int32_t>::min())
        return Err(ErrorCode::BalanceOutOfRange, "balance would leave the 32-bit range");
      if (next < floor) return Err(ErrorCode::InsufficientFunds, "balance too low");
      WriteBalance(db, playerId, code, next);
      balance = next;
    }
    AppendLedger(db, playerId, code, delta, balance, add ? "AddCurrency" : "SubtractCurrency", now);
    return std::nullopt;
  });
  if (err) return ErrorReply(*err);
  return Ok({{"currencyCode", code}, {"balance", balance}, {"changedBy", add ? amount : -static_cast<int64_t>(amount)}});
}

ApiReply Api::GetInventory(const std::string& playerId) {
  auto balances = storage_.ForPlayer(playerId).Read([&](Db& db) { return Balances(db, playerId); });
  return Ok({{"balances", balances}, {"items", json::array()}});
}

ApiReply Api::GetCombinedInfo(const std::string& playerId, const json& req) {
  if (req.contains("titleId")) {
    if (auto err = CheckTitle(req)) return ErrorReply(*err);
  }
  std::string asked = StringField(req, "playerId", config_.limits.maxStringLength, true);
  if (asked != playerId) return ErrorReply(Err(ErrorCode::AccessDenied, "not your account"));
  bool wantCurrency = BoolField(req, "getUserVirtualCurrency", false);
  bool wantProfile = BoolField(req, "getPlayerProfile", false);
  bool wantAccount = BoolField(req, "getUserAccountInfo", false);

  json out = {{"playerId", playerId}};
  storage_.Accounts().Read([&](Db& db) {
    std::string displayName;
    int64_t createdMs = 0;
    {
      auto s = db.Prepare("SELECT display_name, created_ms FROM players WHERE player_id = ?1");
      s->Bind(1, playerId);
      if (s->Step()) {
        displayName = s->Text(0);
        createdMs = s->Int(1);
      }
    }
    if (wantProfile) out["profile"] = {{"playerId", playerId}, {"displayName", displayName}};
    if (wantAccount) {
      json account = {{"playerId", playerId}, {"created", FormatUtc(std::chrono::system_clock::time_point(
                                                            std::chrono::milliseconds(createdMs)))}};
      auto s = db.Prepare("SELECT email FROM emails WHERE player_id = ?1");
      s->Bind(1, playerId);
      if (s->Step()) account["email"] = s->Text(0);
      out["accountInfo"] = std::move(account);
    }
    return 0;
  });
  if (wantCurrency) out["balances"] = storage_.ForPlayer(playerId).Read([&](Db& db) { return Balances(db, playerId); });
  return Ok(std::move(out));
}

ApiReply Api::GetServerTime() {
  auto now = clock_();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return Ok({{"utcMs", ms}, {"time", FormatUtc(now)}});
}

ApiReply Api::PurchaseCatalogItem(const std::string& playerId, const json& req) {
  std::string itemId = StringField(req, "itemId", config_.limits.maxStringLength, true);
  std::string code = StringField(req, "currencyCode", config_.limits.maxStringLength, true);
  int32_t price = Int32Field(req, "price", ErrorCode::WrongPrice);
  const CatalogItem* item = config_.FindItem(itemId);
  if (!item) return ErrorReply(Err(ErrorCode::ItemNotFound, "no such catalog item"));
  if (code != item->currencyCode) return ErrorReply(Err(ErrorCode::WrongVirtualCurrency, "item is sold for another currency"));
  const CatalogPrice* listed = item->FindPrice(price);
  if (!listed) return ErrorReply(Err(ErrorCode::WrongPrice, "price differs from the catalog"));

  int64_t balance = 0;
  int64_t now = NowMs();
  std::string priceList = listed->priceList;
  // The deduction, its ledger entry and the purchase record: one transaction in the player's shard.
  auto err = storage_.ForPlayer(playerId).Write([&](Db& db) -> WorkResult {
    auto current = ReadBalance(db, playerId, code);
    if (!current) {
      CreateMissingBalances(db, playerId, now);
      current = ReadBalance(db, playerId, code);
    }
    if (!current || *current < price) return Err(ErrorCode::InsufficientFunds, "balance below the price");
    int64_t next = *current - price;
    WriteBalance(db, playerId, code, next);
    AppendLedger(db, playerId, code, -static_cast<int64_t>(price), next, "PurchaseCatalogItem", now);
    auto s = db.Prepare(
        "INSERT INTO purchases(player_id, item_id, price, price_list, currency_code, time_ms) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    s->Bind(1, playerId).Bind(2, itemId).Bind(3, price).Bind(4, priceList).Bind(5, code).Bind(6, now).Run();
    balance = next;
    return std::nullopt;
  });
  if (err) return ErrorReply(*err);
  return Ok({{"itemId", itemId}, {"price", price}, {"priceList", priceList}, {"balance", balance}});
}

WorkResult Api::RecordPayout(const PayoutPost& post) {
  const bool paypal = post.method == "PayPal";
  auto get = [&](const char* name) {
    for (const auto& [k, v] : post.fields)
      if (k == name) return v;
    return std::string();
  };
  std::string account = paypal ? get("PaypalEmailFieldValue") : get("PaytmNumberFieldValue");
  if (account.empty() && !paypal) account = get("PaytmMobileNumberFieldValue");
  std::string amount = paypal ? get("DollarAmountValue") : get("RupeesAmountValue");
  json all = json::array();
  for (const auto& [k, v] : post.fields) all.push_back({k, v});
  std::string fields = all.dump(-1, ' ', false, json::error_handler_t::replace);
  int64_t now = NowMs();
  return storage_.Accounts().Write([&](Db& db) -> WorkResult {
    auto s = db.Prepare(
        "INSERT INTO payouts(method, full_name, account, amount, player_id, country, payout_date, game_name, fields, "
        "remote_addr, time_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    s->Bind(1, post.method)
        .Bind(2, get("FullNameFieldValue"))
        .Bind(3, account)
        .Bind(4, amount)
        .Bind(5, get("PlayfabIdValue"))
        .Bind(6, get("UserCountryValue"))
        .Bind(7, get("UserPayoutDateValue"))
        .Bind(8, get("GameNameValue"))
        .Bind(9, fields)
        .Bind(10, post.remoteAddr)
        .Bind(11, now)
        .Run();
    return std::nullopt;
  });
}

void Api::AcquireHashSlot() {
  std::unique_lock lock(hashMutex_);
  hashCv_.wait(lock, [&] { return hashSlotsInUse_ < config_.passwordHashing.maxConcurrent; });
  ++hashSlotsInUse_;
}

void Api::ReleaseHashSlot() {
  {
    std::lock_guard lock(hashMutex_);
    --hashSlotsInUse_;
  }
  hashCv_.notify_one();
}

std::string Api::HashPassword(const std::string& password) {
  auto ops = std::max<unsigned long long>(config_.passwordHashing.opsLimit, crypto_pwhash_OPSLIMIT_MIN);
  auto mem = std::max<size_t>(config_.passwordHashing.memLimitBytes, crypto_pwhash_MEMLIMIT_MIN);
  char out[crypto_pwhash_STRBYTES];
  AcquireHashSlot();
  int rc = crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13);
  ReleaseHashSlot();
  if (rc != 0) throw std::runtime_error("password hashing ran out of memory");
  return out;
}

bool Api::VerifyPassword(const std::string& hash, const std::string& password) {
  AcquireHashSlot();
  int rc = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size());
  ReleaseHashSlot();
  return rc == 0;
}

}  // namespace hilo::server

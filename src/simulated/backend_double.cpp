/*
 * An in-memory game backend for running without a server: accounts, balances, a catalog and
 * scripted trouble. A request method encodes its request and passes Handle a function that checks
 * it and changes the state. Handle records the call, runs that function at once or substitutes a
 * scripted failure, and gives the answer to Send. Send stamps the answer with a due time and
 * either parks it, if the operation is held, or posts it to the main loop queue. So state changes
 * at the moment of the call, while the callbacks come later from the queue.
 */
#include "simulated/backend_double.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

#include "platform/clock.h"
#include "runtime/main_loop_queue.h"
#include "wallet/currency_codes.h"
#include "wallet/wire.h"

namespace hilo {

// An answer on its way: deliver runs once the clock has reached due.
struct ScriptedBackend::Reply {
  WallTime due;
  std::function<void()> deliver;
};

// What the queued replies need; they hold it weakly so a reply outliving the backend is dropped.
struct ScriptedBackend::Core {
  // The queue and the clock are borrowed, so both have to outlive the backend.
  MainLoopQueue* queue;
  const Clock* clock;
  // holding names the operations whose new replies are parked; held keeps the parked replies,
  // oldest first. An operation can have parked replies without being in holding only while Release
  // is emptying it.
  std::set<std::string> holding;
  std::map<std::string, std::deque<std::shared_ptr<Reply>>> held;
  size_t inFlight = 0;  // posted to the queue, not yet delivered

  // Re-posted at every drain until its time has come: latency without a timer thread.
  static void Schedule(const std::shared_ptr<Core>& core, std::shared_ptr<Reply> reply) {
    ++core->inFlight;
    core->queue->Post([weak = std::weak_ptr<Core>(core), reply = std::move(reply)]() mutable {
      // The locked pointer keeps the Core alive during delivery, even if a callback destroys the
      // backend.
      auto self = weak.lock();
      if (!self) return;
      // Taken off before the due test because Schedule adds it again, so a reply waiting out its
      // latency stays counted once.
      --self->inFlight;
      if (self->clock->NowUtc() < reply->due) {
        Schedule(self, std::move(reply));
        return;
      }
      reply->deliver();
    });
  }
};

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool LooksLikeEmail(const std::string& s) {
  auto at = s.find('@');
  if (at == std::string::npos || at == 0 || s.find('@', at + 1) != std::string::npos) return false;
  auto dot = s.find('.', at + 2);
  return dot != std::string::npos && dot + 1 < s.size() && s.find(' ') == std::string::npos;
}

bool IsKnownOperation(const std::string& op) {
  return wire::OperationNamed(op).has_value();
}

// Makes a misspelled name fail where it is written; otherwise the script would be stored and match
// no call.
void RequireOperation(const std::string& op) {
  if (!IsKnownOperation(op)) throw std::invalid_argument("no backend operation named " + op);
}

}  // namespace

ScriptedBackend::ScriptedBackend(MainLoopQueue& queue, const Clock& clock) : core_(std::make_shared<Core>()) {
  core_->queue = &queue;
  core_->clock = &clock;
  for (auto code : currency::All) startingBalances_[std::string(code)] = 0;
  // Set after the loop so that the zero given there cannot overwrite it.
  startingBalances_[std::string(currency::Stamina)] = 10;
}

// Dropping the Core expires the weak pointers in the queued lambdas, so undelivered replies vanish
// without a callback.
ScriptedBackend::~ScriptedBackend() = default;

// ---- title, accounts, balances ----

void ScriptedBackend::SetTitleId(const std::string& titleId) { clientTitleId_ = titleId; }

// Touches only players created later, since NewPlayer copies this map. It also adds the currency
// for them: a code missing from a player's balances is refused by CheckAmount.
void ScriptedBackend::SetStartingBalance(const std::string& code, int32_t balance) {
  startingBalances_[code] = balance;
}

void ScriptedBackend::SetCatalogItem(const std::string& itemId, int32_t price, std::string currencyCode) {
  // Replaces an item of the same id, along with its earlier prices.
  catalog_[itemId] = title::Item{itemId, std::move(currencyCode), {{price, ""}}};
}

void ScriptedBackend::LoadTitle(const nlohmann::json& doc) {
  title::Document title;
  try {
    // Read into a local first, so a document that is refused leaves the title, balances and
    // catalog as they were.
    title = title::Read(doc);
  } catch (const std::runtime_error& e) {
    throw std::invalid_argument(std::string("bad title document: ") + e.what());
  }
  BalanceMap starting;
  for (const auto& c : title.currencies) starting[c.code] = c.startingBalance;
  expectedTitleId_ = std::move(title.titleId);
  // The map is replaced, not merged: currencies absent from the document are gone for new players,
  // while existing players keep their balances.
  startingBalances_ = std::move(starting);
  catalog_ = std::move(title.catalog);
}

ScriptedBackend::Player& ScriptedBackend::NewPlayer() {
  // Like the real ids: 16 upper-case hex digits. Seeded per backend so runs repeat.
  static const char* hex = "0123456789ABCDEF";
  std::mt19937_64 rng(0x48694c6f + nextPlayer_++);
  std::string id;
  do {
    uint64_t v = rng();
    id.assign(16, '0');
    // Writes the number from its last digit to its first, four bits at a time; 0x1F becomes
    // fourteen zeros and then 1F. The index is signed because the loop ends when it drops below
    // zero.
    for (int i = 15; i >= 0; --i, v >>= 4) id[static_cast<size_t>(i)] = hex[v & 15];
  } while (players_.count(id));
  Player& p = players_[id];
  p.id = id;
  // A copy, so players' balances change independently of each other and of later starting values.
  p.balances = startingBalances_;
  return p;
}

std::string ScriptedBackend::CreateDeviceAccount(const std::string& deviceId) {
  // Asking again for a known device gives the same player, so a test can call this without first
  // checking.
  if (auto it = playerByDevice_.find(deviceId); it != playerByDevice_.end()) return it->second;
  Player& p = NewPlayer();
  p.deviceId = deviceId;
  playerByDevice_[deviceId] = p.id;
  return p.id;
}

std::string ScriptedBackend::CreateEmailAccount(const std::string& email, const std::string& password,
                                                const std::string& displayName) {
  auto key = Lower(email);
  if (auto it = playerByEmail_.find(key); it != playerByEmail_.end()) return it->second;
  Player& p = NewPlayer();
  p.email = key;
  p.password = password;
  p.displayName = displayName;
  playerByEmail_[key] = p.id;
  return p.id;
}

std::pair<std::string, std::string> ScriptedBackend::SessionHeader() const {
  // An empty pair means that nobody is signed in.
  if (current_.empty()) return {};
  return {"X-Session-Ticket", "double-session:" + current_};
}

// Switches the session directly: no call is recorded and no reply is sent, unlike the login
// methods.
void ScriptedBackend::SignInAs(const std::string& playerId) {
  if (!players_.count(playerId)) throw std::invalid_argument("no player " + playerId);
  current_ = playerId;
}

// An empty string means no account; LoginWithDeviceId relies on that to decide whether to create
// one.
std::string ScriptedBackend::PlayerForDevice(const std::string& deviceId) const {
  auto it = playerByDevice_.find(deviceId);
  return it == playerByDevice_.end() ? std::string() : it->second;
}

// Null when nobody is signed in. Callers turn that into NotAuthenticated.
ScriptedBackend::Player* ScriptedBackend::Current() {
  auto it = players_.find(current_);
  return it == players_.end() ? nullptr : &it->second;
}

int32_t ScriptedBackend::Balance(const std::string& code) const { return BalanceOf(current_, code); }

// Gives 0 for an unknown player or currency too, so a 0 here does not prove that the currency
// exists. Balances shows which codes a player has.
int32_t ScriptedBackend::BalanceOf(const std::string& playerId, const std::string& code) const {
  auto p = players_.find(playerId);
  if (p == players_.end()) return 0;
  auto b = p->second.balances.find(code);
  return b == p->second.balances.end() ? 0 : b->second;
}

BalanceMap ScriptedBackend::Balances(const std::string& playerId) const {
  auto p = players_.find(playerId);
  return p == players_.end() ? BalanceMap{} : p->second.balances;
}

void ScriptedBackend::SetBalance(const std::string& code, int32_t balance) { SetBalanceOf(current_, code, balance); }

void ScriptedBackend::SetBalanceOf(const std::string& playerId, const std::string& code, int32_t balance) {
  auto p = players_.find(playerId);
  if (p == players_.end()) throw std::invalid_argument("no player " + playerId);
  // Also adds a code the player did not have, after which CheckAmount accepts that currency.
  p->second.balances[code] = balance;
}

// ---- scripting ----

void ScriptedBackend::FailNext(const std::string& operation, BackendErrorCode code, int count) {
  RequireOperation(operation);
  // Replaces an earlier script for the operation; the counts are not added together.
  failures_[operation] = Failure{code, count};
}

void ScriptedBackend::FailAlways(const std::string& operation, BackendErrorCode code) {
  RequireOperation(operation);
  // A remaining count of -1 fails the "> 0" test in Handle, so it is neither counted down nor
  // erased. It lasts until ClearFailures or another script for the operation.
  failures_[operation] = Failure{code, -1};
}

void ScriptedBackend::ClearFailures(const std::string& operation) { failures_.erase(operation); }

// Holds back answers, not effects: a held purchase has already changed the balance. Replies
// already posted to the queue are not called back.
void ScriptedBackend::Hold(const std::string& operation) {
  RequireOperation(operation);
  core_->holding.insert(operation);
}

bool ScriptedBackend::ReleaseNext(const std::string& operation) {
  auto it = core_->held.find(operation);
  if (it == core_->held.end() || it->second.empty()) return false;
  auto reply = std::move(it->second.front());
  it->second.pop_front();
  // The reply goes through the queue and not straight to its callback. Its due time was set when
  // the call was made, so a long hold may have used up the latency already.
  Core::Schedule(core_, std::move(reply));
  return true;
}

void ScriptedBackend::Release(const std::string& operation) {
  // Ends the hold before emptying the list, so replies from here on go straight to the queue,
  // behind the parked ones.
  core_->holding.erase(operation);
  while (ReleaseNext(operation)) {
  }
}

size_t ScriptedBackend::HeldCount(const std::string& operation) const {
  auto it = core_->held.find(operation);
  return it == core_->held.end() ? 0 : it->second.size();
}

// Counts replies in the queue, including those waiting out their latency, and those held for any
// operation. Releasing one moves it from the second group to the first and leaves the sum alone.
size_t ScriptedBackend::PendingReplies() const {
  size_t n = core_->inFlight;
  for (auto& [op, replies] : core_->held) n += replies.size();
  return n;
}

std::vector<ScriptedBackend::Call> ScriptedBackend::CallsOf(const std::string& operation) const {
  std::vector<Call> out;
  for (auto& c : calls_)
    if (c.operation == operation) out.push_back(c);
  return out;
}

// Counts refused calls and scripted failures as well, since Handle records a call before deciding
// its outcome.
size_t ScriptedBackend::CallCount(const std::string& operation) const {
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.operation == operation; }));
}

// ---- the calls ----

BackendError ScriptedBackend::Refuse(BackendErrorCode code, std::string message) const {
  return BackendError{code, wire::HttpStatusFor(code), std::move(message)};
}

std::optional<BackendError> ScriptedBackend::TitleRefusal(const std::string& requestTitle) const {
  // A request without a title id is judged by the one from SetTitleId. While no title is expected,
  // any id passes.
  const std::string& title = requestTitle.empty() ? clientTitleId_ : requestTitle;
  if (!expectedTitleId_.empty() && title != expectedTitleId_)
    return Refuse(BackendErrorCode::InvalidTitleId, "unknown title '" + title + "'");
  return std::nullopt;
}

void ScriptedBackend::Send(const std::string& operation, std::function<void()> deliver) {
  auto reply = std::make_shared<Reply>();
  // Latency runs from the moment of the call, whether or not the reply is then held.
  reply->due = core_->clock->NowUtc() + latency_;
  reply->deliver = std::move(deliver);
  if (core_->holding.count(operation)) {
    core_->held[operation].push_back(std::move(reply));
    return;
  }
  Core::Schedule(core_, std::move(reply));
}

template <class T, class Act>
void ScriptedBackend::Handle(const char* operation, nlohmann::json request, OnSuccess<T> ok, OnFailure fail, Act act) {
  // Recorded before anything can refuse the call, so tests see each request in the order it was
  // made.
  calls_.push_back(Call{operation, std::move(request)});
  std::optional<T> result;
  BackendError error;
  if (auto f = failures_.find(operation); f != failures_.end()) {
    // A scripted failure stands for a call that never took effect.
    error = Refuse(f->second.code, "scripted failure");
    // With a count of 2 the first call leaves 1, the second reaches 0 and erases the script, and
    // the third runs act again. The error is built above because erasing ends the life of what f
    // points to.
    if (f->second.remaining > 0 && --f->second.remaining == 0) failures_.erase(f);
  } else {
    // Runs before Handle returns, which is why the request methods may pass lambdas that capture
    // their parameters by reference.
    auto outcome = act();
    result = std::move(outcome.first);
    error = std::move(outcome.second);
  }
  // The lambda owns its result, error and callbacks and does not use the backend. One of the two
  // callbacks is called, and an empty one is skipped.
  Send(operation, [result = std::move(result), error = std::move(error), ok = std::move(ok), fail = std::move(fail)] {
    if (result) {
      if (ok) ok(*result);
    } else if (fail) {
      fail(error);
    }
  });
}

void ScriptedBackend::LoginWithDeviceId(const LoginWithDeviceIdRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) {
  nlohmann::json req = wire::Encode(r);
  Handle<LoginResult>("LoginWithDeviceId", std::move(req), std::move(ok), std::move(fail), [&]() -> Outcome<LoginResult> {
    // The title is checked before anything else, so a wrong one creates no account and changes no
    // session.
    if (auto e = TitleRefusal(r.titleId)) return {std::nullopt, *e};
    if (r.androidDeviceId.empty()) return {std::nullopt, Refuse(BackendErrorCode::InvalidParams, "no device id")};
    LoginResult result;
    result.playerId = PlayerForDevice(r.androidDeviceId);
    if (result.playerId.empty()) {
      if (!r.createAccount)
        return {std::nullopt, Refuse(BackendErrorCode::AccountNotFound, "no account for this device")};
      result.playerId = CreateDeviceAccount(r.androidDeviceId);
      result.newlyCreated = true;
    }
    // Reached only on success; a refused login leaves the earlier player signed in.
    current_ = result.playerId;
    return {result, {}};
  });
}

void ScriptedBackend::LoginWithEmail(const LoginWithEmailRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) {
  nlohmann::json req = wire::Encode(r);
  Handle<LoginResult>("LoginWithEmail", std::move(req), std::move(ok), std::move(fail), [&]() -> Outcome<LoginResult> {
    if (auto e = TitleRefusal(r.titleId)) return {std::nullopt, *e};
    if (!LooksLikeEmail(r.email))
      return {std::nullopt, Refuse(BackendErrorCode::InvalidEmailAddress, "not an e-mail address")};
    // One answer for an unknown address and a wrong password, as hilo-server gives.
    auto it = playerByEmail_.find(Lower(r.email));
    // The end test comes first, so the player lookup runs only for a known address. Passwords are
    // compared exactly, while the address ignores case.
    if (it == playerByEmail_.end() || players_[it->second].password != r.password)
      return {std::nullopt, Refuse(BackendErrorCode::InvalidUsernameOrPassword, "wrong e-mail address or password")};
    current_ = it->second;
    return {LoginResult{it->second, false}, {}};
  });
}

void ScriptedBackend::RegisterAccount(const RegisterAccountRequest& r, OnSuccess<LoginResult> ok, OnFailure fail) {
  nlohmann::json req = wire::Encode(r);
  Handle<LoginResult>("RegisterAccount", std::move(req), std::move(ok), std::move(fail), [&]() -> Outcome<LoginResult> {
    if (auto e = TitleRefusal(r.titleId)) return {std::nullopt, *e};
    // Accounts here have no user name, so a request that insists on one is refused.
    if (r.requireBothUsernameAndEmail)
      return {std::nullopt, Refuse(BackendErrorCode::InvalidParams, "a user name is required")};
    if (!LooksLikeEmail(r.email))
      return {std::nullopt, Refuse(BackendErrorCode::InvalidEmailAddress, "not an e-mail address")};
    // Both bounds are allowed, so 6 and 100 pass while 5 and 101 do not. The size is in bytes, so
    // a non-ASCII character counts more than once.
    if (r.password.size() < 6 || r.password.size() > 100)
      return {std::nullopt, Refuse(BackendErrorCode::InvalidPassword, "the password must have 6 to 100 characters")};
    // This test must come before CreateEmailAccount, which returns the existing player for a used
    // address; without it, registering would sign the caller in to that account.
    if (playerByEmail_.count(Lower(r.email)))
      return {std::nullopt, Refuse(BackendErrorCode::EmailAddressNotAvailable, "e-mail address already in use")};
    auto id = CreateEmailAccount(r.email, r.password, r.displayName);
    current_ = id;
    return {LoginResult{id, true}, {}};
  });
}

namespace {

// The checks shared by add and subtract; "" when the request may go ahead.
std::optional<BackendErrorCode> CheckAmount(const BalanceMap& balances, const ModifyCurrencyRequest& r, bool add) {
  // An empty optional, not an empty string, means go ahead. The currency is judged before the
  // amount, so an unknown code with a negative amount gives CurrencyNotFound.
  auto it = balances.find(r.currencyCode);
  if (it == balances.end()) return BackendErrorCode::CurrencyNotFound;
  if (r.amount < 0) return BackendErrorCode::InvalidAmount;
  // Computed in 64 bits so the test itself cannot overflow: 2147483647 plus 1 gives 2147483648,
  // which is above the 32-bit maximum and is refused.
  int64_t next = static_cast<int64_t>(it->second) + (add ? r.amount : -static_cast<int64_t>(r.amount));
  if (next > std::numeric_limits<int32_t>::max() || next < std::numeric_limits<int32_t>::min())
    return BackendErrorCode::BalanceOutOfRange;
  return std::nullopt;
}

}  // namespace

void ScriptedBackend::AddCurrency(const ModifyCurrencyRequest& r, OnSuccess<ModifyCurrencyResult> ok, OnFailure fail) {
  nlohmann::json req = wire::Encode(r);
  Handle<ModifyCurrencyResult>("AddCurrency", std::move(req), std::move(ok), std::move(fail),
                               [&]() -> Outcome<ModifyCurrencyResult> {
                                 Player* p = Current();
                                 if (!p) return {std::nullopt, Refuse(BackendErrorCode::NotAuthenticated, "not signed in")};
                                 if (auto e = CheckAmount(p->balances, r, true))
                                   return {std::nullopt, Refuse(*e, "cannot add " + std::to_string(r.amount) + " " +
                                                                        r.currencyCode)};
                                 // CheckAmount has found the code, so the lookup does not create
                                 // an entry, and the sum is known to fit.
                                 int32_t& b = p->balances[r.currencyCode];
                                 b += r.amount;
                                 // The result carries the new balance and the change: adding 5 to
                                 // 10 reports 15 and 5.
                                 return {ModifyCurrencyResult{r.currencyCode, b, r.amount}, {}};
                               });
}

void ScriptedBackend::SubtractCurrency(const ModifyCurrencyRequest& r, OnSuccess<ModifyCurrencyResult> ok,
                                       OnFailure fail) {
  nlohmann::json req = wire::Encode(r);
  Handle<ModifyCurrencyResult>("SubtractCurrency", std::move(req), std::move(ok), std::move(fail),
                               [&]() -> Outcome<ModifyCurrencyResult> {
                                 Player* p = Current();
                                 if (!p) return {std::nullopt, Refuse(BackendErrorCode::NotAuthenticated, "not signed in")};
                                 if (auto e = CheckAmount(p->balances, r, false))
                                   return {std::nullopt, Refuse(*e, "cannot subtract " + std::to_string(r.amount) +
                                                                        " " + r.currencyCode)};
                                 // A balance may go below zero; the game judges what it gets back.
                                 int32_t& b = p->balances[r.currencyCode];
                                 b -= r.amount;
                                 // The change is reported with its sign: taking 5 from 3 reports a
                                 // balance of -2 and a change of -5.
                                 return {ModifyCurrencyResult{r.currencyCode, b, -r.amount}, {}};
                               });
}

void ScriptedBackend::GetInventory(OnSuccess<InventoryResult> ok, OnFailure fail) {
  Handle<InventoryResult>("GetInventory", nlohmann::json::object(), std::move(ok), std::move(fail),
                          [&]() -> Outcome<InventoryResult> {
                            Player* p = Current();
                            if (!p) return {std::nullopt, Refuse(BackendErrorCode::NotAuthenticated, "not signed in")};
                            // The balances are copied at the time of the call, so a change made
                            // while the reply waits does not show in it.
                            return {InventoryResult{p->balances}, {}};
                          });
}

void ScriptedBackend::GetCombinedInfo(const GetCombinedInfoRequest& r, OnSuccess<CombinedInfoResult> ok,
                                      OnFailure fail) {
  nlohmann::json req = wire::Encode(r);
  Handle<CombinedInfoResult>("GetCombinedInfo", std::move(req), std::move(ok), std::move(fail),
                             [&]() -> Outcome<CombinedInfoResult> {
                               // This request carries no title of its own, so the one from
                               // SetTitleId is judged.
                               if (auto e = TitleRefusal("")) return {std::nullopt, *e};
                               if (!Current())
                                 return {std::nullopt, Refuse(BackendErrorCode::NotAuthenticated, "not signed in")};
                               if (r.playerId.empty())
                                 return {std::nullopt, Refuse(BackendErrorCode::InvalidParams, "no player id")};
                               auto it = players_.find(r.playerId);
                               if (it == players_.end())
                                 return {std::nullopt, Refuse(BackendErrorCode::AccountNotFound, "no such player")};
                               CombinedInfoResult result;
                               // Parts that were not asked for keep their default values in the
                               // result.
                               if (r.getUserVirtualCurrency) result.balances = it->second.balances;
                               if (r.getPlayerProfile) {
                                 result.profilePlayerId = it->second.id;
                                 result.displayName = it->second.displayName;
                               }
                               return {result, {}};
                             });
}

void ScriptedBackend::GetServerTime(OnSuccess<ServerTimeResult> ok, OnFailure fail) {
  Handle<ServerTimeResult>("GetServerTime", nlohmann::json::object(), std::move(ok), std::move(fail),
                           [&]() -> Outcome<ServerTimeResult> {
                             if (!Current())
                               return {std::nullopt, Refuse(BackendErrorCode::NotAuthenticated, "not signed in")};
                             // Taken when the call is made, so a reply with latency arrives with a
                             // time that is already that much old. The offset lets the server's
                             // clock differ from the local one.
                             auto now = core_->clock->NowUtc() + serverTimeOffset_;
                             return {ServerTimeResult{std::chrono::time_point_cast<std::chrono::milliseconds>(now)}, {}};
                           });
}

void ScriptedBackend::ReportTamper(const ReportTamperRequest& r, OnSuccess<ReportTamperResult> ok, OnFailure fail) {
  Handle<ReportTamperResult>("ReportTamper", wire::Encode(r), std::move(ok), std::move(fail),
                             [&]() -> Outcome<ReportTamperResult> {
                               Player* p = Current();
                               if (!p) return {std::nullopt, Refuse(BackendErrorCode::NotAuthenticated, "not signed in")};
                               // Stored on the signed-in player in order of arrival, as "kind:
                               // detail", for TamperReports to read back.
                               p->tamperReports.push_back(r.kind + ": " + r.detail);
                               return {ReportTamperResult{}, {}};
                             });
}

std::vector<std::string> ScriptedBackend::TamperReports(const std::string& playerId) const {
  auto it = players_.find(playerId);
  return it == players_.end() ? std::vector<std::string>{} : it->second.tamperReports;
}

void ScriptedBackend::PurchaseCatalogItem(const PurchaseCatalogItemRequest& r, OnSuccess<PurchaseResult> ok,
                                          OnFailure fail) {
  nlohmann::json req = wire::Encode(r);
  Handle<PurchaseResult>("PurchaseCatalogItem", std::move(req), std::move(ok), std::move(fail),
                         [&]() -> Outcome<PurchaseResult> {
                           Player* p = Current();
                           if (!p) return {std::nullopt, Refuse(BackendErrorCode::NotAuthenticated, "not signed in")};
                           auto item = catalog_.find(r.itemId);
                           if (item == catalog_.end())
                             return {std::nullopt, Refuse(BackendErrorCode::ItemNotFound, "no item " + r.itemId)};
                           // The currency is checked before the price, so a request wrong in both
                           // reports WrongVirtualCurrency.
                           if (r.currencyCode != item->second.currencyCode)
                             return {std::nullopt, Refuse(BackendErrorCode::WrongVirtualCurrency,
                                                          "item " + r.itemId + " is sold for " +
                                                              item->second.currencyCode)};
                           // The price the client names must be one the item is listed at; the
                           // listing found also supplies the price list named in the result.
                           const title::Price* listed = item->second.FindPrice(r.price);
                           if (!listed)
                             return {std::nullopt, Refuse(BackendErrorCode::WrongPrice,
                                                          "item " + r.itemId + " is not sold for " +
                                                              std::to_string(r.price))};
                           auto b = p->balances.find(r.currencyCode);
                           if (b == p->balances.end())
                             return {std::nullopt, Refuse(BackendErrorCode::CurrencyNotFound, "no currency " + r.currencyCode)};
                           // Unlike SubtractCurrency, a purchase may not go beyond the balance:
                           // with 10, a price of 10 leaves 0 and a price of 11 is refused.
                           if (b->second < r.price)
                             return {std::nullopt, Refuse(BackendErrorCode::InsufficientFunds, "balance too low")};
                           b->second -= r.price;
                           // Only the balance changes; the player gets no record of owning the
                           // item.
                           return {PurchaseResult{r.itemId, r.price, listed->priceList, b->second}, {}};
                         });
}

}  // namespace hilo

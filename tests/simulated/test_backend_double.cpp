// The scripted backend: it refuses what the real one refuses, answers only through the main
// loop, and lets a test script latency, failures and the order of answers.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "server/title_config.h"
#include "simulated/backend_double.h"
#include "platform/clock.h"
#include "simulated/manual_clock.h"
#include "wallet/currency_codes.h"
#include "runtime/main_loop_queue.h"

namespace hilo {
namespace {

using namespace std::chrono_literals;

// Catches the one answer a backend call may give. Ok and Fail capture this, so an Answer has to
// stay where it is until its reply has been delivered; moving or destroying it earlier would leave
// the handlers with a dangling pointer.
template <class T>
struct Answer {
  std::optional<T> ok;
  std::optional<BackendError> error;
  bool arrived() const { return ok || error; }
  OnSuccess<T> Ok() {
    return [this](const T& r) {
      // Looks at both fields before storing, so a success after a failure is caught as well as the
      // same answer given twice.
      EXPECT_FALSE(arrived()) << "answered twice";
      ok = r;
    };
  }
  OnFailure Fail() {
    return [this](const BackendError& e) {
      EXPECT_FALSE(arrived()) << "answered twice";
      error = e;
    };
  }
  // Unknown covers three situations: success, no answer yet, and a real Unknown error. A test that
  // must tell them apart has to look at ok or arrived() too.
  BackendErrorCode code() const { return error ? error->code : BackendErrorCode::Unknown; }
};

// The helpers make a call, drain the queue once and return what came back. That works only while
// replies are neither delayed nor held; tests that use SetLatency or Hold call the backend
// directly for the operation concerned.
class ScriptedBackendTest : public ::testing::Test {
 protected:
  std::string SignInDevice(const std::string& device = "device-1") {
    Answer<LoginResult> a;
    backend.LoginWithDeviceId({"TITLE", device, true}, a.Ok(), a.Fail());
    queue.Drain();
    EXPECT_TRUE(a.ok);
    return a.ok ? a.ok->playerId : "";
  }
  // The request names no player: the change goes to whoever signed in last.
  Answer<ModifyCurrencyResult> Add(const std::string& code, int32_t amount) {
    Answer<ModifyCurrencyResult> a;
    backend.AddCurrency({code, amount}, a.Ok(), a.Fail());
    queue.Drain();
    return a;
  }
  Answer<ModifyCurrencyResult> Subtract(const std::string& code, int32_t amount) {
    Answer<ModifyCurrencyResult> a;
    backend.SubtractCurrency({code, amount}, a.Ok(), a.Fail());
    queue.Drain();
    return a;
  }
  Answer<LoginResult> Register(const std::string& email, const std::string& password) {
    Answer<LoginResult> a;
    backend.RegisterAccount({"TITLE", "Jo", email, password, false}, a.Ok(), a.Fail());
    queue.Drain();
    return a;
  }
  Answer<LoginResult> EmailLogin(const std::string& email, const std::string& password) {
    Answer<LoginResult> a;
    backend.LoginWithEmail({"TITLE", email, password}, a.Ok(), a.Fail());
    queue.Drain();
    return a;
  }

  // The backend is built from the queue and the clock, so both must be declared before it and
  // outlive it.
  MainLoopQueue queue;
  ManualClock clock;
  ScriptedBackend backend{queue, clock};
};

TEST_F(ScriptedBackendTest, DeviceSignInCreatesOnceWithStartingBalances) {
  backend.SetStartingBalance("CO", 25);
  Answer<LoginResult> first, again, other;
  backend.LoginWithDeviceId({"TITLE", "device-1", true}, first.Ok(), first.Fail());
  EXPECT_FALSE(first.arrived());  // never inside the call
  queue.Drain();
  backend.LoginWithDeviceId({"TITLE", "device-1", true}, again.Ok(), again.Fail());
  backend.LoginWithDeviceId({"TITLE", "device-2", true}, other.Ok(), other.Fail());
  queue.Drain();
  ASSERT_TRUE(first.ok && again.ok && other.ok);
  EXPECT_TRUE(first.ok->newlyCreated);
  EXPECT_FALSE(again.ok->newlyCreated);
  EXPECT_EQ(first.ok->playerId, again.ok->playerId);
  EXPECT_NE(first.ok->playerId, other.ok->playerId);
  EXPECT_EQ(first.ok->playerId.size(), 16u);
  // Requests are acted on in the order they were made, so the last sign-in, device-2, is the
  // current player, and the inventory asked for next is that player's.
  EXPECT_EQ(backend.SignedInPlayer(), other.ok->playerId);

  Answer<InventoryResult> inv;
  backend.GetInventory(inv.Ok(), inv.Fail());
  queue.Drain();
  ASSERT_TRUE(inv.ok);
  // Every currency is listed, most of them at zero. ST starts at 10 without being set here; CO
  // takes the 25 set at the top.
  BalanceMap expected;
  for (auto code : currency::All) expected[std::string(code)] = 0;
  expected["ST"] = 10;
  expected["CO"] = 25;
  EXPECT_EQ(inv.ok->balances, expected);

  Answer<LoginResult> noCreate;
  backend.LoginWithDeviceId({"TITLE", "device-3", false}, noCreate.Ok(), noCreate.Fail());
  queue.Drain();
  EXPECT_EQ(noCreate.code(), BackendErrorCode::AccountNotFound);
  // The refused sign-in for device-3 must not have left an account behind.
  EXPECT_EQ(backend.PlayerCount(), 2u);
}

// Each refusal is checked twice over: the right error code comes back, and the balance is still
// the one the case started with.
TEST_F(ScriptedBackendTest, CurrencyChangesAndRefusals) {
  SignInDevice();
  auto add = Add("CO", 5);
  ASSERT_TRUE(add.ok);
  EXPECT_EQ(add.ok->balance, 5);
  auto sub = Subtract("ST", 11);  // the backend lets stamina go below zero; the game judges it
  // Stamina started at 10, so taking 11 leaves -1.
  ASSERT_TRUE(sub.ok);
  EXPECT_EQ(sub.ok->balance, -1);

  struct Case {
    const char* name;
    bool add;
    const char* code;
    int32_t start;
    int32_t amount;
    BackendErrorCode error;
  };
  // The two range cases miss by exactly one: INT32_MAX - 1 plus 2 is one above the largest value,
  // and INT32_MIN + 1 minus 2 is one below the smallest.
  const Case cases[] = {
      {"unknown code", true, "XX", 0, 1, BackendErrorCode::CurrencyNotFound},
      {"lower-case code", true, "co", 0, 1, BackendErrorCode::CurrencyNotFound},
      {"negative add", true, "CO", 5, -1, BackendErrorCode::InvalidAmount},
      {"negative subtract", false, "CO", 5, -1, BackendErrorCode::InvalidAmount},
      {"add past 32 bits", true, "CO", INT32_MAX - 1, 2, BackendErrorCode::BalanceOutOfRange},
      {"subtract past 32 bits", false, "ST", INT32_MIN + 1, 2, BackendErrorCode::BalanceOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two codes that are no currency get no starting balance, and for the same reason no
    // balance is compared after the call.
    if (std::string(c.code) != "XX" && std::string(c.code) != "co") backend.SetBalance(c.code, c.start);
    auto a = c.add ? Add(c.code, c.amount) : Subtract(c.code, c.amount);
    EXPECT_EQ(a.code(), c.error);
    EXPECT_FALSE(a.ok);
    if (std::string(c.code) == "CO" || std::string(c.code) == "ST") {
      EXPECT_EQ(backend.Balance(c.code), c.start);
    }
  }
  backend.SetBalance("CO", INT32_MAX - 1);
  EXPECT_EQ(Add("CO", 1).ok->balance, INT32_MAX);  // up to the limit is fine

  // This comes last because every currency call above needs a signed-in player.
  backend.SignOut();
  EXPECT_EQ(Add("CO", 1).code(), BackendErrorCode::NotAuthenticated);
}

TEST_F(ScriptedBackendTest, PurchaseChecksTheCatalogAndTheBalance) {
  backend.SetCatalogItem("PayPal1", 2000);
  // Gem is never bought. It puts an item priced in ST into the catalog, while PayPal1 asked for in
  // ST is still refused.
  backend.SetCatalogItem("Gem", 5, "ST");
  SignInDevice();
  backend.SetBalance("CO", 2500);
  struct Case {
    const char* name;
    PurchaseCatalogItemRequest request;
    std::optional<BackendErrorCode> error;
    int32_t coinsAfter;
  };
  // The cases share one balance and depend on their order. The three refusals leave 2500, the
  // purchase takes it to 500, and the same request then fails because 500 is less than 2000.
  const Case cases[] = {
      {"unknown item", {"PayPal9", 2000, "CO"}, BackendErrorCode::ItemNotFound, 2500},
      {"wrong price", {"PayPal1", 1999, "CO"}, BackendErrorCode::WrongPrice, 2500},
      {"wrong currency", {"PayPal1", 2000, "ST"}, BackendErrorCode::WrongVirtualCurrency, 2500},
      {"bought", {"PayPal1", 2000, "CO"}, std::nullopt, 500},
      {"too few coins", {"PayPal1", 2000, "CO"}, BackendErrorCode::InsufficientFunds, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer<PurchaseResult> a;
    backend.PurchaseCatalogItem(c.request, a.Ok(), a.Fail());
    queue.Drain();
    // A case without an error is the one that must succeed.
    if (c.error) {
      EXPECT_EQ(a.code(), *c.error);
    } else {
      ASSERT_TRUE(a.ok);
      EXPECT_EQ(a.ok->itemId, "PayPal1");
    }
    EXPECT_EQ(backend.Balance("CO"), c.coinsAfter);
  }
}

TEST_F(ScriptedBackendTest, TakesTheTitleDocumentOfTheServer) {
  backend.LoadTitle(nlohmann::json::parse(R"({
    "titleId": "HILO7D",
    "currencies": [{"code": "CO", "startingBalance": 3000}, {"code": "ST", "startingBalance": 10}],
    "catalog": [{"itemId": "1 USD", "currencyCode": "CO",
                 "prices": [{"price": 2000, "priceList": "PayPal"}, {"price": 1800, "priceList": "Paytm"}]}]
  })"));
  Answer<LoginResult> wrongTitle;
  // Once loaded, the document's title id is the only one accepted, so the id used by the other
  // tests is refused here.
  backend.LoginWithDeviceId({"TITLE", "d", true}, wrongTitle.Ok(), wrongTitle.Fail());
  Answer<LoginResult> login;
  backend.LoginWithDeviceId({"HILO7D", "d", true}, login.Ok(), login.Fail());
  queue.Drain();
  EXPECT_EQ(wrongTitle.code(), BackendErrorCode::InvalidTitleId);
  ASSERT_TRUE(login.ok);
  // The player holds just the two currencies the document lists, not the full default set.
  EXPECT_EQ(backend.Balances(login.ok->playerId), (BalanceMap{{"CO", 3000}, {"ST", 10}}));
  EXPECT_EQ(Add("CP", 1).code(), BackendErrorCode::CurrencyNotFound);  // not a currency of this title
  std::vector<BackendErrorCode> codes;
  // 1800 matches the Paytm list and takes 3000 down to 1200. 1900 is on no list. 2000 is a valid
  // price on the PayPal list, but 1200 no longer covers it. Unknown stands for a purchase that
  // went through.
  for (int32_t price : {1800, 1900, 2000}) {
    Answer<PurchaseResult> a;
    backend.PurchaseCatalogItem({"1 USD", price, "CO"}, a.Ok(), a.Fail());
    queue.Drain();
    codes.push_back(a.ok ? BackendErrorCode::Unknown : a.code());
  }
  EXPECT_EQ(codes, (std::vector<BackendErrorCode>{BackendErrorCode::Unknown, BackendErrorCode::WrongPrice,
                                                  BackendErrorCode::InsufficientFunds}));
  // This document lacks both the title id and the currency's code.
  EXPECT_THROW(backend.LoadTitle(nlohmann::json::parse(R"({"currencies": [{"startingBalance": 1}]})")),
               std::invalid_argument);
}

// The double reads the title as hilo-server reads it: what one refuses the other refuses, and a
// purchase answers with the price lists the server would name.
TEST_F(ScriptedBackendTest, RefusesTheTitleDocumentsTheServerRefuses) {
  // In order: no title id, an empty one, no currencies, a currency listed twice, a starting
  // balance one above INT32_MAX, an item without prices, a price that is not whole, and an item
  // listed twice.
  const char* refused[] = {
      R"({"currencies": [{"code": "CO"}]})",
      R"({"titleId": "", "currencies": [{"code": "CO"}]})",
      R"({"titleId": "T", "currencies": []})",
      R"({"titleId": "T", "currencies": [{"code": "CO"}, {"code": "CO"}]})",
      R"({"titleId": "T", "currencies": [{"code": "CO", "startingBalance": 2147483648}]})",
      R"({"titleId": "T", "currencies": [{"code": "CO"}], "catalog": [{"itemId": "A", "prices": []}]})",
      R"({"titleId": "T", "currencies": [{"code": "CO"}], "catalog": [{"itemId": "A", "prices": [{"price": 1.5}]}]})",
      R"({"titleId": "T", "currencies": [{"code": "CO"}],
          "catalog": [{"itemId": "A", "prices": [{"price": 1}]}, {"itemId": "A", "prices": [{"price": 2}]}]})",
  };
  for (const char* doc : refused) {
    // The server's parser takes text and the double takes parsed JSON, and they throw different
    // types. Every entry is well-formed JSON, so the refusal comes from the title rules and not
    // from the JSON parser.
    EXPECT_THROW(server::ParseTitleConfig(doc), std::runtime_error) << doc;
    EXPECT_THROW(backend.LoadTitle(nlohmann::json::parse(doc)), std::invalid_argument) << doc;
  }

  // The item names no currency, yet it sells for CO. Both lists ask 2000, so the answer must name
  // both, joined by a plus sign. The title id has to be TITLE because SignInDevice signs in with
  // that one.
  backend.LoadTitle(nlohmann::json::parse(R"({"titleId": "TITLE", "currencies": [{"code": "CO", "startingBalance": 2500}],
    "catalog": [{"itemId": "1 USD", "prices": [{"price": 2000, "priceList": "PayPal"}, {"price": 2000, "priceList": "Paytm"}]}]})"));
  SignInDevice();
  Answer<PurchaseResult> a;
  backend.PurchaseCatalogItem({"1 USD", 2000, "CO"}, a.Ok(), a.Fail());
  queue.Drain();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.ok->priceList, "PayPal+Paytm");
  EXPECT_EQ(a.ok->balance, 500);
}

TEST_F(ScriptedBackendTest, EmailAccounts) {
  std::string devicePlayer = SignInDevice();
  auto reg = Register("jo@example.com", "secret1");
  ASSERT_TRUE(reg.ok);
  EXPECT_TRUE(reg.ok->newlyCreated);
  EXPECT_NE(reg.ok->playerId, devicePlayer);

  // Addresses are compared without regard to case, so this one is already taken.
  EXPECT_EQ(Register("JO@example.com", "secret2").code(), BackendErrorCode::EmailAddressNotAvailable);
  EXPECT_EQ(Register("not-an-address", "secret1").code(), BackendErrorCode::InvalidEmailAddress);
  EXPECT_EQ(Register("ann@example.com", "short").code(), BackendErrorCode::InvalidPassword);
  Answer<LoginResult> both;
  backend.RegisterAccount({"TITLE", "Jo", "bo@example.com", "secret1", true}, both.Ok(), both.Fail());
  queue.Drain();
  EXPECT_EQ(both.code(), BackendErrorCode::InvalidParams);

  EXPECT_EQ(EmailLogin("jo@example.com", "wrong!!").code(), BackendErrorCode::InvalidUsernameOrPassword);
  // An unknown address gets the same code as a wrong password, so the answer does not reveal which
  // addresses have accounts.
  EXPECT_EQ(EmailLogin("nobody@example.com", "secret1").code(), BackendErrorCode::InvalidUsernameOrPassword);

  // Acts for whoever signed in last.
  SignInDevice();
  // The 3 goes to the device player and the 7 further down to the email account, because signing
  // in switches the player that later calls act for.
  Add("CO", 3);
  auto login = EmailLogin("jo@example.com", "secret1");
  ASSERT_TRUE(login.ok);
  EXPECT_EQ(login.ok->playerId, reg.ok->playerId);
  Add("CO", 7);
  EXPECT_EQ(backend.BalanceOf(devicePlayer, "CO"), 3);
  EXPECT_EQ(backend.BalanceOf(reg.ok->playerId, "CO"), 7);

  Answer<CombinedInfoResult> info;
  backend.GetCombinedInfo({reg.ok->playerId, true, true, true}, info.Ok(), info.Fail());
  queue.Drain();
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.ok->profilePlayerId, reg.ok->playerId);
  EXPECT_EQ(info.ok->displayName, "Jo");
  EXPECT_EQ(info.ok->balances.at("CO"), 7);
  // All currencies are reported, including those this player never touched.
  EXPECT_EQ(info.ok->balances.size(), 9u);

  Answer<CombinedInfoResult> none;
  // An empty player id is refused even though a player is signed in; it does not fall back to that
  // player.
  backend.GetCombinedInfo({"", true, true, true}, none.Ok(), none.Fail());
  queue.Drain();
  EXPECT_EQ(none.code(), BackendErrorCode::InvalidParams);
}

TEST_F(ScriptedBackendTest, WrongTitleIsRefusedWhenATitleIsExpected) {
  backend.SetExpectedTitleId("TITLE");
  Answer<LoginResult> wrong;
  backend.LoginWithDeviceId({"OTHER", "device-1", true}, wrong.Ok(), wrong.Fail());
  queue.Drain();
  EXPECT_EQ(wrong.code(), BackendErrorCode::InvalidTitleId);
  std::string player = SignInDevice();
  // A sign-in carries its title in the request, but GetCombinedInfo does not. For such calls the
  // title set here is the one that is checked, and it must match the expected one.
  backend.SetTitleId("OTHER");
  Answer<CombinedInfoResult> info;
  backend.GetCombinedInfo({player, true, true, true}, info.Ok(), info.Fail());
  queue.Drain();
  EXPECT_EQ(info.code(), BackendErrorCode::InvalidTitleId);
}

TEST_F(ScriptedBackendTest, LatencyRunsOnTheInjectedClock) {
  SignInDevice();
  // Set only after signing in: SignInDevice drains once without moving the clock, so with a delay
  // its answer would not arrive.
  backend.SetLatency(500ms);
  Answer<ModifyCurrencyResult> a;
  backend.AddCurrency({"CO", 1}, a.Ok(), a.Fail());
  EXPECT_EQ(backend.Balance("CO"), 1);  // the backend has acted; the answer is on its way
  // Draining alone must not deliver the reply, however many frames go by; only the clock counts.
  // At 499 ms it is still pending, and one more millisecond makes it due.
  for (int frame = 0; frame < 5; ++frame) queue.Drain();
  clock.Advance(499ms);
  queue.Drain();
  EXPECT_FALSE(a.arrived());
  EXPECT_EQ(backend.PendingReplies(), 1u);
  clock.Advance(1ms);
  queue.Drain();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.ok->balance, 1);
  EXPECT_EQ(backend.PendingReplies(), 0u);
}

TEST_F(ScriptedBackendTest, ScriptedFailuresChangeNothing) {
  SignInDevice();
  // The count of 2 covers exactly the next two calls. The third succeeds with a balance of 1,
  // which shows that the failed ones added nothing.
  backend.FailNext("AddCurrency", BackendErrorCode::ServiceUnavailable, 2);
  auto f1 = Add("CO", 1);
  auto f2 = Add("CO", 1);
  EXPECT_EQ(f1.code(), BackendErrorCode::ServiceUnavailable);
  EXPECT_EQ(f2.error->httpStatus, 503);
  EXPECT_EQ(f2.error->Name(), "ServiceUnavailable");
  EXPECT_TRUE(Subtract("ST", 1).ok);  // other operations are untouched
  EXPECT_EQ(Add("CO", 1).ok->balance, 1);

  // Unlike FailNext this does not run out: it holds for every call until ClearFailures. A
  // connection error carries HTTP status 0, where ServiceUnavailable carries 503.
  backend.FailAlways("GetServerTime", BackendErrorCode::ConnectionError);
  for (int i = 0; i < 3; ++i) {
    Answer<ServerTimeResult> t;
    backend.GetServerTime(t.Ok(), t.Fail());
    queue.Drain();
    EXPECT_EQ(t.code(), BackendErrorCode::ConnectionError);
    EXPECT_EQ(t.error->httpStatus, 0);
  }
  backend.ClearFailures("GetServerTime");
  backend.SetServerTimeOffset(90s);
  Answer<ServerTimeResult> t;
  backend.GetServerTime(t.Ok(), t.Fail());
  queue.Drain();
  ASSERT_TRUE(t.ok);
  // An exact comparison works because the manual clock moves only when a test advances it.
  EXPECT_EQ(t.ok->utc, clock.NowUtc() + 90s);

  // A misspelt operation throws at once; otherwise the scripted failure would never happen and the
  // test would pass or fail for the wrong reason.
  EXPECT_THROW(backend.FailNext("AddCurency", BackendErrorCode::Unknown), std::invalid_argument);
}

TEST_F(ScriptedBackendTest, HeldRepliesWaitUntilReleased) {
  SignInDevice();
  // Hold keeps back the answers, not the work. Both adds take effect at once, so the inventory
  // already reports 2 while neither add has been answered.
  backend.Hold("AddCurrency");
  std::vector<std::string> order;
  backend.AddCurrency({"CO", 1}, [&](const ModifyCurrencyResult& r) { order.push_back("add" + std::to_string(r.balance)); }, {});
  backend.AddCurrency({"CO", 1}, [&](const ModifyCurrencyResult& r) { order.push_back("add" + std::to_string(r.balance)); }, {});
  backend.GetInventory([&](const InventoryResult& r) { order.push_back("inv" + std::to_string(r.balances.at("CO"))); }, {});
  queue.Drain();
  EXPECT_EQ(order, (std::vector<std::string>{"inv2"}));
  EXPECT_EQ(backend.HeldCount("AddCurrency"), 2u);
  EXPECT_TRUE(backend.ReleaseNext("AddCurrency"));
  queue.Drain();
  // Operations of this name are still held after ReleaseNext, so this third reply lines up behind
  // the second.
  backend.AddCurrency({"CO", 1}, [&](const ModifyCurrencyResult& r) { order.push_back("add" + std::to_string(r.balance)); }, {});
  queue.Drain();  // still holding
  backend.Release("AddCurrency");
  EXPECT_FALSE(backend.ReleaseNext("AddCurrency"));
  queue.Drain();
  // Each reply carries the balance from the moment of its call: "add1" says 1 although the balance
  // was already 2 when it was delivered.
  EXPECT_EQ(order, (std::vector<std::string>{"inv2", "add1", "add2", "add3"}));
}

TEST_F(ScriptedBackendTest, RecordsCallsWithTheirRequests) {
  SignInDevice("dev-9");
  Add("RP", 1);
  // Empty handlers are allowed: the call is still recorded, and delivering its reply does nothing.
  backend.GetInventory({}, {});
  queue.Drain();
  // The sign-in counts as a call too, so the three are the sign-in, the add and the inventory.
  ASSERT_EQ(backend.Calls().size(), 3u);
  EXPECT_EQ(backend.Calls()[0].operation, "LoginWithDeviceId");
  EXPECT_EQ(backend.Calls()[0].request,
            (nlohmann::json{{"titleId", "TITLE"}, {"androidDeviceId", "dev-9"}, {"createAccount", true}}));
  EXPECT_EQ(backend.CallsOf("AddCurrency").at(0).request, (nlohmann::json{{"currencyCode", "RP"}, {"amount", 1}}));
  EXPECT_EQ(backend.CallCount("GetInventory"), 1u);
}

TEST_F(ScriptedBackendTest, RepliesOutlivingTheBackendAreDropped) {
  auto owned = std::make_unique<ScriptedBackend>(queue, clock);
  bool called = false;
  owned->LoginWithDeviceId({"TITLE", "d", true}, [&](const LoginResult&) { called = true; },
                           [&](const BackendError&) { called = true; });
  // The backend goes while its reply is still undelivered. The drain that follows must neither run
  // the handlers nor reach into the destroyed backend.
  owned.reset();
  queue.Drain();
  EXPECT_FALSE(called);
}

TEST(BackendErrorNames, RoundTrip) {
// Expanded once for each entry of HILO_BACKEND_ERRORS, checking name to code, code to name, and
// the number. A new entry in that list is tested without a change here.
#define HILO_X(name, value)                                                          \
  EXPECT_EQ(BackendErrorName(BackendErrorCode::name), #name);                        \
  EXPECT_EQ(BackendErrorFromName(#name), BackendErrorCode::name);                    \
  EXPECT_EQ(static_cast<int>(BackendErrorCode::name), value);
  HILO_BACKEND_ERRORS(HILO_X)
#undef HILO_X
  EXPECT_EQ(BackendErrorFromName("NoSuchError"), BackendErrorCode::Unknown);
  // Names that are not in the list, the empty one included, and numbers outside it fall back to
  // Unknown.
  EXPECT_EQ(BackendErrorFromName(""), BackendErrorCode::Unknown);
  EXPECT_EQ(BackendErrorName(static_cast<BackendErrorCode>(999999)), "Unknown");
}

}  // namespace
}  // namespace hilo

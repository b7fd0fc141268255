// The game's HTTP adapter against a real server: every operation and every refusal.
#include <gtest/gtest.h>

#include <limits>

#include "server/db.h"
#include "server/storage.h"
#include "server/title_config.h"
#include "server_fixture.h"
#include "wallet/currency_codes.h"

namespace hilo::servertest {
namespace {

// Drives the game's client adapter against a running server and checks both the answers and the
// refusals of sign-in, balance changes, purchases, combined info and server time. The fixture
// gives each test its own server and a client pointed at it, and calls made through the client or
// through Await hand back either a value or a named error. Where the client would hide a detail, a
// test posts raw HTTP or moves the server's clock through fx.clockMs. Two tests end by stopping
// the server and reading the rows it left in its database, and the catalogue test needs no server.
class BackendOperations : public ::testing::Test {
 protected:
  ServerFixture fx;
  // Built from fx.Url(), so fx has to be declared first; C++ then also destroys the client before
  // the server it talks to.
  Client client{fx.Url()};
};

// The same device id signs in twice: the first call makes the account, the second must find it and
// answer the same player id with newlyCreated false. In between, the new inventory is compared
// with the full list of currencies, where Stamina starts at 10 and the others at 0.
TEST_F(BackendOperations, DeviceSignInCreatesOnceWithEveryCurrencyAtItsStartingBalance) {
  auto first = client.LoginDevice("device-A");
  ASSERT_TRUE(first.value) << first.ErrorName();
  EXPECT_TRUE(first.value->newlyCreated);
  EXPECT_TRUE(first.onMainThread);
  EXPECT_FALSE(first.value->playerId.empty());

  auto inv = client.Inventory();
  ASSERT_TRUE(inv.value) << inv.ErrorName();
  // The loop below walks only the known codes, so an extra balance would pass it unseen; comparing
  // the sizes catches that.
  ASSERT_EQ(inv.value->balances.size(), currency::All.size());
  for (auto code : currency::All) {
    // Asserted before at() is used, since at() throws on a missing key and the message would not
    // say which code was absent.
    ASSERT_TRUE(inv.value->balances.count(std::string(code))) << code;
    EXPECT_EQ(inv.value->balances.at(std::string(code)), code == currency::Stamina ? 10 : 0) << code;
  }

  auto again = client.LoginDevice("device-A");
  ASSERT_TRUE(again.value);
  EXPECT_FALSE(again.value->newlyCreated);
  EXPECT_EQ(again.value->playerId, first.value->playerId);

  // device-B has never signed in, so with create off there is no account to find and the call is
  // refused.
  EXPECT_EQ(client.LoginDevice("device-B", /*create=*/false).ErrorName(), "AccountNotFound");
  // Goes to the backend directly because the request has to carry a title id chosen by the test.
  // device-A exists by now, so the title alone is what gets it refused.
  auto wrongTitle = Await<LoginResult>(client.queue, [&](auto ok, auto fail) {
    client.backend->LoginWithDeviceId({"NOT-OUR-TITLE", "device-A", true}, ok, fail);
  });
  EXPECT_EQ(wrongTitle.ErrorName(), "InvalidTitleId");
  EXPECT_EQ(wrongTitle.error->httpStatus, 400);
}

// The first half uses a client that has not signed in. The second half sends raw requests, first
// with an invented ticket and then with a real one that is carried past its end by moving the
// server's clock.
TEST_F(BackendOperations, EveryCallBeforeSignInIsNotAuthenticated) {
  EXPECT_EQ(client.Add("CO", 1).ErrorName(), "NotAuthenticated");
  EXPECT_EQ(client.Subtract("ST", 1).ErrorName(), "NotAuthenticated");
  EXPECT_EQ(client.Inventory().ErrorName(), "NotAuthenticated");
  // The item and its price are good ones, so only the missing sign-in can cause this refusal.
  EXPECT_EQ(client.Purchase("1 USD For Tier 1 Countries", 2000).ErrorName(), "NotAuthenticated");
  auto t = Await<ServerTimeResult>(client.queue, [&](auto ok, auto fail) { client.backend->GetServerTime(ok, fail); });
  EXPECT_EQ(t.ErrorName(), "NotAuthenticated");
  EXPECT_EQ(t.error->httpStatus, 401);

  auto raw = fx.Raw();
  // The invented ticket is 64 letters with no player id and dot in front, which a real ticket has.
  auto res = raw.Post("/api/GetInventory", {{"X-Session-Ticket", std::string(64, 'a')}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(nlohmann::json::parse(res->body)["error"], "NotAuthenticated");

  // A ticket lasts a day; past it the game's client signs in again beneath the call.
  auto login = raw.Post("/api/LoginWithDeviceId",
                        nlohmann::json{{"titleId", kTitle}, {"androidDeviceId", "d"}, {"createAccount", true}}.dump(),
                        "application/json");
  ASSERT_TRUE(login);
  std::string ticket = nlohmann::json::parse(login->body)["sessionTicket"];
  // Uses the raw ticket and answers just the HTTP status. Nothing signs in again beneath this
  // call, unlike those made through the client.
  auto inventory = [&] { return raw.Post("/api/GetInventory", {{"X-Session-Ticket", ticket}}, "{}", "application/json")->status; };
  ASSERT_TRUE(client.LoginDevice("d").value);
  // 23 hours after the sign-in is still inside the day, so the raw ticket and the client both
  // work.
  fx.clockMs += 23LL * 3600 * 1000;
  EXPECT_EQ(inventory(), 200);
  EXPECT_TRUE(client.Add("CO", 1).value);
  // Two more hours make 25, past the day: the raw ticket now gets 401, while the client goes on
  // working.
  fx.clockMs += 2LL * 3600 * 1000;
  EXPECT_EQ(inventory(), 401);
  // The add at 23 hours left 1, so an answer of 2 shows that the client came back as the same
  // player and that the repeated call was applied once.
  EXPECT_EQ(client.Add("CO", 1).value->balance, 2);
}

// Checks the plain arithmetic first, then refusals that must leave the balances alone, then both
// ends of the 32-bit range.
TEST_F(BackendOperations, AddAndSubtractAnswerTheNewBalanceAndRefuseBadAmounts) {
  ASSERT_TRUE(client.LoginDevice("d1").value);
  EXPECT_EQ(client.Add("CO", 5).value->balance, 5);
  EXPECT_EQ(client.Add("CO", 0).value->balance, 5);  // an add of nothing is fine
  EXPECT_EQ(client.Subtract("ST", 1).value->balance, 9);
  EXPECT_EQ(client.Subtract("ST", 20).value->balance, -11);  // the default title allows negatives

  struct Case {
    const char* what;
    bool add;
    std::string code;
    int32_t amount;
    const char* error;
  };
  // Each row must be refused with its own name. The last one fails because CO already holds 5, and
  // 5 + 2147483647 no longer fits in 32 bits.
  const Case cases[] = {
      {"negative add", true, "CO", -1, "InvalidAmount"},
      {"negative subtract", false, "ST", -5, "InvalidAmount"},
      {"unknown currency", true, "XX", 1, "CurrencyNotFound"},
      {"lower-case code", true, "co", 1, "CurrencyNotFound"},
      {"empty code", false, "", 1, "CurrencyNotFound"},
      {"add past 2^31-1", true, "CO", std::numeric_limits<int32_t>::max(), "BalanceOutOfRange"},
  };
  for (const auto& c : cases) {
    auto r = c.add ? client.Add(c.code, c.amount) : client.Subtract(c.code, c.amount);
    EXPECT_EQ(r.ErrorName(), c.error) << c.what;
  }
  // Still 5 and -11, as before the table: a refused call must not change a balance.
  auto inv = client.Inventory().value->balances;
  EXPECT_EQ(inv.at("CO"), 5);
  EXPECT_EQ(inv.at("ST"), -11);

  // Right up to each end of the range, and then refused rather than wrapped.
  EXPECT_EQ(client.Add("CP", std::numeric_limits<int32_t>::max()).value->balance, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(client.Add("CP", 1).ErrorName(), "BalanceOutOfRange");
  // A signed 32-bit number reaches one further below zero than above it. From 0, the largest
  // amount gives -2147483647, one more gives -2147483648, the lowest value there is, and the next
  // subtract has to be refused.
  EXPECT_EQ(client.Subtract("RP", std::numeric_limits<int32_t>::max()).value->balance, -std::numeric_limits<int32_t>::max());
  EXPECT_EQ(client.Subtract("RP", 1).value->balance, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(client.Subtract("RP", 1).ErrorName(), "BalanceOutOfRange");
  // Read again to see that the two calls refused at the ends stored nothing.
  inv = client.Inventory().value->balances;
  EXPECT_EQ(inv.at("CP"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(inv.at("RP"), std::numeric_limits<int32_t>::min());
}

// Starts its own server because the limit must be in the title file before the server loads it,
// and the default title allows negatives. Stamina starts at 10, so taking 11 is refused while
// taking 10 ends at exactly 0, which is allowed.
TEST(BackendTitleLimits, SubtractBelowZeroRefusedWhenTheTitleForbidsIt) {
  ScratchDir cfgDir;
  std::string title = WriteTitleConfig(cfgDir, [](auto& cfg) { cfg["limits"]["allowNegativeBalances"] = false; });
  ServerFixture fx([&](server::ServerOptions& o) { o.titleConfigPath = title; });
  Client client(fx.Url());
  ASSERT_TRUE(client.LoginDevice("d1").value);
  EXPECT_EQ(client.Subtract("ST", 11).ErrorName(), "InsufficientFunds");
  // Taking all 10 works only if the refused call before it took nothing.
  EXPECT_EQ(client.Subtract("ST", 10).value->balance, 0);
}

// Runs the refusals against an untouched balance, then buys one item at both of its prices, then
// reads the purchase rows to see which price list each sale was recorded under.
TEST_F(BackendOperations, PurchaseChecksItemCurrencyPriceAndFundsThenRecordsWhichPriceList) {
  ASSERT_TRUE(client.LoginDevice("buyer").value);
  // 6000 covers the purchases at 3000 and 2500 and leaves 500, too little for the last try at 2000
  // and far below the 19000 item among the refusals.
  ASSERT_EQ(client.Add("CO", 6000).value->balance, 6000);
  struct Case {
    std::string item;
    int32_t price;
    std::string code;
    const char* error;
  };
  // The ST row would also lack funds, since a new player holds 10, so its answer shows that the
  // currency is checked before the balance. The 19000 row gets as far as the funds check because
  // its item, currency and price are right.
  const Case refusals[] = {
      {"2 USD For Tier 1 Countries", 2000, "CO", "ItemNotFound"},
      {"", 2000, "CO", "ItemNotFound"},
      {"1 USD For Tier 1 Countries", 2000, "ST", "WrongVirtualCurrency"},
      {"1 USD For Tier 1 Countries", 1999, "CO", "WrongPrice"},
      {"1 USD For Tier 4 Countries", 4001, "CO", "WrongPrice"},
      {"10 USD For Tier 1 Countries", 19000, "CO", "InsufficientFunds"},
  };
  for (const auto& c : refusals) EXPECT_EQ(client.Purchase(c.item, c.price, c.code).ErrorName(), c.error) << c.item;
  EXPECT_EQ(client.Inventory().value->balances.at("CO"), 6000);  // nothing taken by a refusal

  // Tier 2, 1 USD: the PayPal form says 3000, the Paytm form 2500; both are sold.
  auto paypal = client.Purchase("1 USD For Tier 2 Countries", 3000);
  ASSERT_TRUE(paypal.value) << paypal.ErrorName();
  EXPECT_EQ(paypal.value->itemId, "1 USD For Tier 2 Countries");
  EXPECT_EQ(paypal.value->price, 3000);
  EXPECT_EQ(paypal.value->priceList, "PayPal");
  EXPECT_EQ(paypal.value->balance, 3000);
  ASSERT_TRUE(client.Purchase("1 USD For Tier 2 Countries", 2500).value);
  ASSERT_TRUE(client.Purchase("1 USD For Tier 1 Countries", 2000).ErrorName() == "InsufficientFunds");
  // 6000 - 3000 - 2500 = 500; the refused third purchase took nothing.
  EXPECT_EQ(client.Inventory().value->balances.at("CO"), 500);

  client.backend.reset();  // closes its keep-alive connection, so the stop is quick
  // Stopped before the database is opened, so that the rows read below are what the server left
  // behind.
  fx.server->Stop();
  // Purchases are found in the database opened for this player's id; the e-mail test opens the one
  // with the accounts by giving no id.
  auto db = fx.OpenDb(client.playerId);
  // Ordered by purchase_id so the PayPal sale comes before the Paytm one. Columns count from 0, so
  // Int(1) is the price and Text(2) the price list.
  auto s = db->Prepare("SELECT item_id, price, price_list FROM purchases ORDER BY purchase_id");
  ASSERT_TRUE(s->Step());
  EXPECT_EQ(s->Int(1), 3000);
  EXPECT_EQ(s->Text(2), "PayPal");
  ASSERT_TRUE(s->Step());
  EXPECT_EQ(s->Int(1), 2500);
  EXPECT_EQ(s->Text(2), "Paytm");
  // No third row: neither the refusals nor the purchase short of funds left a record.
  EXPECT_FALSE(s->Step());
}

// Reads the default title file without a server. Where both price lists ask the same, an item has
// a single price entry under the joined name; where they differ, both amounts can be looked up.
TEST(BackendCatalog, HoldsTheSixteenPayoutItemsAndBothPriceListsWhereTheyAgree) {
  auto cfg = server::LoadTitleConfig(server::DefaultConfigDir() + "/title.json");
  EXPECT_EQ(cfg.catalog.size(), 16u);
  const auto* tier1 = cfg.FindItem("1 USD For Tier 1 Countries");
  ASSERT_TRUE(tier1);
  ASSERT_EQ(tier1->prices.size(), 1u);
  EXPECT_EQ(tier1->prices[0].priceList, "PayPal+Paytm");
  const auto* ten = cfg.FindItem("10 USD For Tier 4 Countries");
  ASSERT_TRUE(ten);
  ASSERT_EQ(ten->prices.size(), 1u);
  EXPECT_EQ(ten->prices[0].price, 39000);
  const auto* five = cfg.FindItem("5 USD For Tier 3 Countries");
  // The chain stops at a null item before FindPrice is called on it.
  ASSERT_TRUE(five && five->FindPrice(19500) && five->FindPrice(14000));
}

// Standard error is captured from before the registration until after the last call with a
// password, so that the text can be searched for the password and, once the database has been
// read, for its hash.
TEST_F(BackendOperations, EmailRegistrationAndSignInKeepTheirErrorsApartAndNeverLogSecrets) {
  const std::string password = "correct horse battery";
  ::testing::internal::CaptureStderr();
  auto reg = Await<LoginResult>(client.queue, [&](auto ok, auto fail) {
    client.backend->RegisterAccount({kTitle, "Asha", "asha@example.com", password, false}, ok, fail);
  });
  ASSERT_TRUE(reg.value) << reg.ErrorName();
  EXPECT_TRUE(reg.value->newlyCreated);

  auto login = [&](const std::string& email, const std::string& pw) {
    return Await<LoginResult>(client.queue,
                              [&](auto ok, auto fail) { client.backend->LoginWithEmail({kTitle, email, pw}, ok, fail); });
  };
  // The trailing underscore is needed because register is a reserved word in C++.
  auto register_ = [&](const std::string& email, const std::string& pw) {
    return Await<LoginResult>(client.queue, [&](auto ok, auto fail) {
      client.backend->RegisterAccount({kTitle, "X", email, pw, false}, ok, fail);
    });
  };
  auto ok = login("asha@example.com", password);
  ASSERT_TRUE(ok.value) << ok.ErrorName();
  EXPECT_EQ(ok.value->playerId, reg.value->playerId);
  // Capitals in the address make no difference at sign-in, and the next check shows the same for
  // registration: the address counts as taken in another spelling.
  EXPECT_EQ(login("ASHA@example.com", password).value->playerId, reg.value->playerId);

  EXPECT_EQ(register_("Asha@Example.com", "another password").ErrorName(), "EmailAddressNotAvailable");
  EXPECT_EQ(login("asha@example.com", "wrong password").ErrorName(), "InvalidUsernameOrPassword");
  // One answer for an unknown address and a wrong password: it tells a prober nothing.
  EXPECT_EQ(login("nobody@example.com", password).ErrorName(), "InvalidUsernameOrPassword");
  // Only one thing is wrong in each of these two calls: here the address, with a password of fair
  // length, and next the password, with a well-formed address.
  EXPECT_EQ(register_("not-an-address", "long enough").ErrorName(), "InvalidEmailAddress");
  EXPECT_EQ(register_("short@example.com", "abc").ErrorName(), "InvalidPassword");
  // Address and password are right, so the wrong title must answer with its own name and not as a
  // failed sign-in.
  auto badTitle = Await<LoginResult>(client.queue, [&](auto ok, auto fail) {
    client.backend->LoginWithEmail({"NOPE", "asha@example.com", password}, ok, fail);
  });
  EXPECT_EQ(badTitle.ErrorName(), "InvalidTitleId");
  std::string logged = ::testing::internal::GetCapturedStderr();

  // The e-mail account is a full player: it holds balances and signs in to the same ones.
  EXPECT_EQ(client.Add("CO", 7).value->balance, 7);

  client.backend.reset();  // closes its keep-alive connection, so the stop is quick
  fx.server->Stop();
  auto db = fx.OpenDb();
  auto s = db->Prepare("SELECT password_hash FROM emails WHERE email = 'asha@example.com'");
  ASSERT_TRUE(s->Step());
  std::string hash = s->Text(0);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the hash begins with this text.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(hash.find(password), std::string::npos);
  EXPECT_EQ(logged.find(password), std::string::npos);
  EXPECT_EQ(logged.find(hash), std::string::npos);
}

// The ticket says who is asking and the request says whose information is wanted, so the server
// has to compare the two. Both players exist, which means that the refusal is not about an unknown
// id.
TEST_F(BackendOperations, CombinedInfoAnswersOnlyForTheSignedInPlayer) {
  Client other(fx.Url());
  ASSERT_TRUE(other.LoginDevice("other-device").value);
  ASSERT_TRUE(client.LoginDevice("me").value);
  ASSERT_TRUE(client.Add("CO", 3).value);

  auto mine = Await<CombinedInfoResult>(client.queue, [&](auto ok, auto fail) {
    client.backend->GetCombinedInfo({client.playerId, true, true, true}, ok, fail);
  });
  ASSERT_TRUE(mine.value) << mine.ErrorName();
  EXPECT_EQ(mine.value->profilePlayerId, client.playerId);
  EXPECT_EQ(mine.value->balances.at("CO"), 3);
  EXPECT_EQ(mine.value->balances.size(), currency::All.size());

  // Differs from the call above in the player id alone.
  auto theirs = Await<CombinedInfoResult>(client.queue, [&](auto ok, auto fail) {
    client.backend->GetCombinedInfo({other.playerId, true, true, true}, ok, fail);
  });
  EXPECT_EQ(theirs.ErrorName(), "AccessDenied");
  EXPECT_EQ(theirs.error->httpStatus, 403);

  // Done last because it changes the title for later calls of this backend. The valid sign-in does
  // not spare the call from the title check.
  client.backend->SetTitleId("SOME-OTHER-TITLE");
  auto wrongTitle = Await<CombinedInfoResult>(client.queue, [&](auto ok, auto fail) {
    client.backend->GetCombinedInfo({client.playerId, true, true, true}, ok, fail);
  });
  EXPECT_EQ(wrongTitle.ErrorName(), "InvalidTitleId");
}

// The clock is set to the last millisecond of 2024, where dropping or rounding the milliseconds
// would show. The time is checked as the adapter converts it and as the text in the raw answer.
TEST_F(BackendOperations, ServerTimeComesFromTheServersClock) {
  ASSERT_TRUE(client.LoginDevice("clock").value);
  fx.clockMs = 1735689599999;  // 2024-12-31T23:59:59.999Z
  auto t = Await<ServerTimeResult>(client.queue, [&](auto ok, auto fail) { client.backend->GetServerTime(ok, fail); });
  ASSERT_TRUE(t.value) << t.ErrorName();
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(t.value->utc.time_since_epoch()).count(),
            1735689599999);
  // createAccount is left out: the account was made by the sign-in above and only has to be found.
  auto raw = fx.Raw().Post("/api/LoginWithDeviceId", R"({"titleId":"HILO7D","androidDeviceId":"clock"})",
                           "application/json");
  auto login = nlohmann::json::parse(raw->body);
  auto ticket = login["sessionTicket"].get<std::string>();
  // The player's name, then 256 random bits.
  EXPECT_EQ(ticket, login["playerId"].get<std::string>() + "." + ticket.substr(ticket.size() - 64));
  auto res = fx.Raw().Post("/api/GetServerTime", {{"X-Session-Ticket", ticket}}, "{}", "application/json");
  EXPECT_EQ(nlohmann::json::parse(res->body)["time"], "2024-12-31T23:59:59.999Z");
}

// One client signs in as two devices in turn, and its add must reach the second. The separate
// client stays signed in as the first and sees that balance still at 0.
TEST_F(BackendOperations, TheLastSignInDecidesWhoTheCallsActFor) {
  Client a(fx.Url());
  ASSERT_TRUE(a.LoginDevice("first").value);
  ASSERT_TRUE(client.LoginDevice("first").value);
  ASSERT_TRUE(client.LoginDevice("second").value);
  EXPECT_EQ(client.Add("CO", 9).value->balance, 9);
  EXPECT_EQ(a.Inventory().value->balances.at("CO"), 0);  // "first" was not touched
}

}  // namespace
}  // namespace hilo::servertest

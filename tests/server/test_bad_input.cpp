// Raw HTTP requests the game would never send: each gets a 4xx with a symbolic name, nothing is
// harmed, and the server keeps serving.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "server_fixture.h"

namespace hilo::servertest {
namespace {

using nlohmann::json;

// Works through a table of raw requests against one server, using a ticket from a sign-in made
// first, and compares the status, the error name and the numeric code in each answer. The rows
// share that server and player, so a grant that slipped through would show at the end, where an
// add of 2 must answer a balance of 2. The second test runs the server program itself with options
// it must turn down and judges it by its exit status and what it printed.
TEST(BadInput, RefusedWithAStatusAndASymbolicNameWhileTheServerKeepsServing) {
  ServerFixture fx;
  auto raw = fx.Raw();
  auto login = raw.Post("/api/LoginWithDeviceId", R"({"titleId":"HILO7D","androidDeviceId":"victim","createAccount":true})",
                        "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  std::string ticket = json::parse(login->body)["sessionTicket"];

  struct Case {
    const char* what;
    std::string path;
    std::string body;
    // False for the sign-in and registration rows, calls that are made before there is a ticket.
    bool withTicket;
    // 404 for an unknown operation or item, 413 for a body that is too large, and 400 for the
    // rest.
    int status;
    // The loop also works out the expected numeric code from this name, so a row does not state
    // it.
    const char* error;
  };
  // Kept out of the table because it is a valid id that must be accepted. Pasted into SQL text, it
  // would close the string and start a statement of its own.
  const std::string sqlDevice = R"(x'); DROP TABLE balances; --)";
  // InvalidRequest goes to bodies that cannot be read as one JSON object with distinct keys,
  // InvalidParams to objects with a member missing or of the wrong kind. A whole number outside 32
  // bits, such as 2147483648, is InvalidAmount, but 18446744073709551616 does not fit 64 bits
  // either and counts as no integer at all. The deeply nested bodies are 14000 characters or less,
  // under the size limit that the row with 20000 letters of padding meets, so they are refused for
  // their content and not their length.
  const Case cases[] = {
      {"malformed JSON", "/api/AddCurrency", R"({"currencyCode":)", true, 400, "InvalidRequest"},
      {"JSON array", "/api/AddCurrency", "[1,2]", true, 400, "InvalidRequest"},
      {"JSON number", "/api/AddCurrency", "42", true, 400, "InvalidRequest"},
      {"deeply nested", "/api/AddCurrency", std::string(7000, '[') + std::string(7000, ']'), true, 400, "InvalidRequest"},
      {"nested inside an object", "/api/AddCurrency",
       R"({"currencyCode":"CO","amount":)" + std::string(5000, '[') + std::string(5000, ']') + "}", true, 400,
       "InvalidParams"},
      {"not UTF-8", "/api/LoginWithDeviceId", "{\"titleId\":\"HILO7D\",\"androidDeviceId\":\"\xff\xfe\"}", false, 400,
       "InvalidRequest"},
      {"amount as text", "/api/AddCurrency", R"({"currencyCode":"CO","amount":"5"})", true, 400, "InvalidParams"},
      {"fractional amount", "/api/AddCurrency", R"({"currencyCode":"CO","amount":1.5})", true, 400, "InvalidParams"},
      {"boolean amount", "/api/SubtractCurrency", R"({"currencyCode":"ST","amount":true})", true, 400, "InvalidParams"},
      {"code as number", "/api/AddCurrency", R"({"currencyCode":7,"amount":1})", true, 400, "InvalidParams"},
      {"missing amount", "/api/AddCurrency", R"({"currencyCode":"CO"})", true, 400, "InvalidParams"},
      {"null amount", "/api/AddCurrency", R"({"currencyCode":"CO","amount":null})", true, 400, "InvalidParams"},
      {"empty object", "/api/PurchaseCatalogItem", "{}", true, 400, "InvalidParams"},
      {"amount 2^31", "/api/AddCurrency", R"({"currencyCode":"CO","amount":2147483648})", true, 400, "InvalidAmount"},
      {"amount -2^31-1", "/api/SubtractCurrency", R"({"currencyCode":"CO","amount":-2147483649})", true, 400,
       "InvalidAmount"},
      {"amount 2^64", "/api/AddCurrency", R"({"currencyCode":"CO","amount":18446744073709551616})", true, 400,
       "InvalidParams"},
      {"price 2^40", "/api/PurchaseCatalogItem",
       R"({"itemId":"1 USD For Tier 1 Countries","price":1099511627776,"currencyCode":"CO"})", true, 400, "WrongPrice"},
      {"SQL in a currency code", "/api/AddCurrency", R"({"currencyCode":"CO' OR '1'='1","amount":1})", true, 400,
       "CurrencyNotFound"},
      {"SQL in an item id", "/api/PurchaseCatalogItem",
       R"({"itemId":"x'; DELETE FROM purchases; --","price":1,"currencyCode":"CO"})", true, 404, "ItemNotFound"},
      {"control character in a device id", "/api/LoginWithDeviceId",
       R"({"titleId":"HILO7D","androidDeviceId":"dev\u0001ice","createAccount":true})", false, 400, "InvalidParams"},
      {"NUL in a device id", "/api/LoginWithDeviceId",
       R"({"titleId":"HILO7D","androidDeviceId":"dev\u0000ice","createAccount":true})", false, 400, "InvalidParams"},
      {"newline in a display name", "/api/RegisterAccount",
       R"({"titleId":"HILO7D","displayName":"a\nb","email":"a@b.com","password":"secret123"})", false, 400,
       "InvalidParams"},
      {"device id too long", "/api/LoginWithDeviceId",
       R"({"titleId":"HILO7D","androidDeviceId":")" + std::string(300, 'd') + R"(","createAccount":true})", false, 400,
       "InvalidParams"},
      {"flag as text", "/api/LoginWithDeviceId", R"({"titleId":"HILO7D","androidDeviceId":"d","createAccount":"yes"})",
       false, 400, "InvalidParams"},
      {"no title", "/api/LoginWithDeviceId", R"({"androidDeviceId":"d","createAccount":true})", false, 400,
       "InvalidTitleId"},
      {"player id as number", "/api/GetCombinedInfo", R"({"playerId":12})", true, 400, "InvalidParams"},
      {"unknown operation", "/api/DropTables", "{}", true, 404, "UnknownOperation"},
      {"empty operation", "/api/", "{}", true, 404, "UnknownOperation"},
      {"unknown path", "/admin", "{}", true, 404, "UnknownOperation"},
      // A repeated key means whatever the parser keeps; the call is refused, in the plain shape
      // that is read without a JSON document as in any other.
      {"repeated amount, plain shape", "/api/AddCurrency", R"({"currencyCode":"CO","amount":1,"amount":5000})", true,
       400, "InvalidRequest"},
      {"repeated amount, spaced", "/api/AddCurrency", R"({"amount": 5000, "currencyCode": "CO", "amount": 1})", true,
       400, "InvalidRequest"},
      {"repeated code", "/api/SubtractCurrency", R"({"currencyCode":"CO","currencyCode":"ST","amount":1})", true, 400,
       "InvalidRequest"},
      {"repeated key, escaped", "/api/AddCurrency", R"({"currencyCode":"CO","amount":1,"amo\u0075nt":9})", true, 400,
       "InvalidRequest"},
      {"repeated title", "/api/LoginWithDeviceId",
       R"({"titleId":"HILO7D","androidDeviceId":"a","androidDeviceId":"victim","createAccount":true})", false, 400,
       "InvalidRequest"},
      {"repeated price", "/api/PurchaseCatalogItem",
       R"({"itemId":"1 USD For Tier 1 Countries","price":1,"currencyCode":"CO","price":2000})", true, 400,
       "InvalidRequest"},
      {"oversized body", "/api/AddCurrency", R"({"currencyCode":"CO","amount":1,"pad":")" + std::string(20000, 'p') + "\"}",
       true, 413, "RequestTooLarge"},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (c.withTicket) headers.emplace("X-Session-Ticket", ticket);
    auto res = raw.Post(c.path.c_str(), headers, c.body, "application/json");
    // Stops the test when no answer came at all, since the following rows would then say nothing
    // about their own input.
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    // The false turns exceptions off: a body that is not JSON becomes a discarded value, which the
    // next check reports together with the text.
    json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << c.what << ": " << res->body;
    // A missing member reads as an empty name or 0, which no row expects, so leaving one out fails
    // the comparison.
    EXPECT_EQ(body.value("error", ""), c.error) << c.what;
    EXPECT_EQ(body.value("status", 0), c.status) << c.what;
    // The number is taken from the adapter's own mapping of names, so the server and the game have
    // to agree on it.
    EXPECT_EQ(body.value("errorCode", 0), static_cast<int>(BackendErrorFromName(c.error))) << c.what;
  }

  // A device id that reads like SQL is just a device id.
  auto sql = raw.Post("/api/LoginWithDeviceId",
                      json{{"titleId", kTitle}, {"androidDeviceId", sqlDevice}, {"createAccount", true}}.dump(),
                      "application/json");
  ASSERT_EQ(sql->status, 200);
  // Signs in without createAccount, so the same player id can come back only if the odd id was
  // stored and matched character for character.
  auto again = raw.Post("/api/LoginWithDeviceId", json{{"titleId", kTitle}, {"androidDeviceId", sqlDevice}}.dump(),
                        "application/json");
  EXPECT_EQ(json::parse(again->body)["playerId"], json::parse(sql->body)["playerId"]);

  // Still serving, every table intact.
  auto add = raw.Post("/api/AddCurrency", {{"X-Session-Ticket", ticket}}, R"({"currencyCode":"CO","amount":2})",
                      "application/json");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->status, 200);
  // The player's first accepted grant, so exactly 2 means that none of the rows above, such as
  // those with a second amount of 5000, reached the balance.
  EXPECT_EQ(json::parse(add->body)["balance"], 2);
  auto inv = raw.Post("/api/GetInventory", {{"X-Session-Ticket", ticket}}, "{}", "application/json");
  EXPECT_EQ(json::parse(inv->body)["balances"].size(), 9u);
}

// Options out of range stop `serve` with a message before it listens: a port past 16 bits was
// served on another port, a negative connection bound lifted the bound, zero connections served
// nobody, and a huge thread count crashed the process.
TEST(BadInput, ServeRefusesOptionsOutOfRangeBeforeItListens) {
  ScratchDir dir;
  // Each entry is a piece of the command line, with option and value together. Of the two proxy
  // values, /33 is longer than the 32 bits of an IPv4 address and the other is a word and no
  // address.
  const char* cases[] = {
      "--port 70000",           "--port -1",          "--max-connections 0",         "--max-connections -1",
      "--threads 0",            "--threads -3",       "--network-threads 100000",    "--request-deadline-ms 0",
      "--request-deadline-ms -5", "--shards 0",       "--database-connections 0",
      "--max-connections-per-address 0", "--idle-timeout-ms 0", "--trusted-proxy 10.0.0.0/33",
      "--trusted-proxy balancer",
  };
  for (const char* options : cases) {
    // A server that starts prints its address and runs until `timeout` stops it (status 124).
    const std::string cmd = "timeout 10 " + HiloServerBinary() + " serve --data-dir " + dir.Path("data") + " " +
                            options + " >" + dir.Path("out") + " 2>&1";
    // system() answers a wait status and not the exit code, so it has to be taken apart with the W
    // macros below.
    const int status = std::system(cmd.c_str());
    // False when the shell was ended by a signal; the exit status would then mean nothing.
    ASSERT_TRUE(WIFEXITED(status)) << options;
    // Not enough alone, since 124 is non-zero too: a server that ran happily until the time limit
    // would pass this line and is caught by the next.
    EXPECT_NE(WEXITSTATUS(status), 0) << options;
    EXPECT_NE(WEXITSTATUS(status), 124) << options << ": it served";
    // The shell's > empties this file for every command, so the text belongs to the current
    // options alone.
    std::ifstream out(dir.Path("out"));
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    // Catches a server that began to listen and only then gave up with an error, which the exit
    // status would not tell apart.
    EXPECT_EQ(said.find("listening"), std::string::npos) << options << ": " << said;
  }
}

}  // namespace
}  // namespace hilo::servertest

// The wire contract shared by the game's HTTP client, the backend double and hilo-server.
#include <gtest/gtest.h>

#include <limits>

#include "wallet/wire.h"

namespace hilo {
namespace {

using wire::json;

// Each request is encoded and decoded again under the default limits, so a field name that differs
// between the two sides shows up as a lost or refused value.
TEST(Wire, RequestsDecodeToWhatWasEncoded) {
  wire::DecodeLimits limits;
  auto device = wire::DecodeLoginWithDeviceId(wire::Encode(LoginWithDeviceIdRequest{"T", "dev-1", true}), limits);
  EXPECT_EQ(device.titleId, "T");
  EXPECT_EQ(device.androidDeviceId, "dev-1");
  EXPECT_TRUE(device.createAccount);

  RegisterAccountRequest reg{"T", "Asha", "a@b.co", "secret1", false};
  auto decodedReg = wire::DecodeRegisterAccount(wire::Encode(reg), limits);
  EXPECT_EQ(decodedReg.displayName, "Asha");
  EXPECT_EQ(decodedReg.password, "secret1");

  auto add = wire::DecodeModifyCurrency(wire::Encode(ModifyCurrencyRequest{"CO", 7}), limits);
  EXPECT_EQ(add.currencyCode, "CO");
  EXPECT_EQ(add.amount, 7);

  // The title is passed beside the request rather than inside it. The two flags checked below have
  // opposite values, so a decoder that mixed them up would fail.
  auto combined = wire::DecodeGetCombinedInfo(wire::Encode(GetCombinedInfoRequest{"P1", true, false, true}, "T"), limits);
  EXPECT_EQ(combined.titleId, "T");
  EXPECT_EQ(combined.request.playerId, "P1");
  EXPECT_TRUE(combined.request.getUserVirtualCurrency);
  EXPECT_FALSE(combined.request.getPlayerProfile);
  // Without a title argument the decoded title is absent, not an empty string.
  EXPECT_FALSE(wire::DecodeGetCombinedInfo(wire::Encode(GetCombinedInfoRequest{"P1"}), limits).titleId);

  auto buy = wire::DecodePurchaseCatalogItem(wire::Encode(PurchaseCatalogItemRequest{"1 USD", 2000, "CO"}), limits);
  EXPECT_EQ(buy.itemId, "1 USD");
  EXPECT_EQ(buy.price, 2000);
}

// The code tells the kind of fault. A body that isn't a JSON object, or that repeats a key, is
// InvalidRequest; a missing field, a wrong type, a control character or a fraction is
// InvalidParams; a whole amount outside int32_t, such as 2147483648, is InvalidAmount.
TEST(Wire, BadRequestsNameTheirError) {
  struct Case {
    const char* body;
    BackendErrorCode code;
  } cases[] = {
      {"[1]", BackendErrorCode::InvalidRequest},
      {"{", BackendErrorCode::InvalidRequest},
      {R"({"amount": 1})", BackendErrorCode::InvalidParams},
      {R"({"currencyCode": 5, "amount": 1})", BackendErrorCode::InvalidParams},
      {R"({"currencyCode": "C\u0001", "amount": 1})", BackendErrorCode::InvalidParams},
      {R"({"currencyCode": "CO", "amount": 1.5})", BackendErrorCode::InvalidParams},
      {R"({"currencyCode": "CO", "amount": 2147483648})", BackendErrorCode::InvalidAmount},
      {R"({"currencyCode": "CO", "amount": -2147483649})", BackendErrorCode::InvalidAmount},
      // A key twice in one object, whichever value would have been kept.
      {R"({"currencyCode": "CO", "amount": 1, "amount": 5000})", BackendErrorCode::InvalidRequest},
      {R"({"amount": 5000, "currencyCode": "CO", "amount": 1})", BackendErrorCode::InvalidRequest},
      {R"({"currencyCode": "CO", "amount": 1, "x": {"a": 1, "a": 2}})", BackendErrorCode::InvalidRequest},
      {R"({"currencyCode": "CO", "amount": 1, "x": [{"a": 1}, {"a": 2, "b": [{"c": 0, "c": 0}]}]})",
       BackendErrorCode::InvalidRequest},
  };
  for (const auto& c : cases) {
    try {
      // Parsing and decoding share the try block, since either step may be the one that refuses
      // the body. If neither throws, the next line records a failure and the loop goes on to the
      // other cases.
      wire::DecodeModifyCurrency(wire::ParseRequestBody(c.body), {});
      ADD_FAILURE() << c.body << " was accepted";
    } catch (const wire::WireError& e) {
      EXPECT_EQ(e.code, c.code) << c.body;
    }
  }
  // The same key in different objects is no repeat.
  EXPECT_EQ(wire::DecodeModifyCurrency(
                wire::ParseRequestBody(R"({"x": [{"amount": 1}, {"amount": 2}], "currencyCode": "CO", "amount": 3})"), {})
                .amount,
            3);
  // A missing title and a device id of 300 characters are both refused, the second by the default
  // limits.
  EXPECT_THROW(wire::DecodeLoginWithDeviceId(json{{"androidDeviceId", "d"}}, {}), wire::WireError);
  EXPECT_THROW(wire::DecodeLoginWithDeviceId(json{{"titleId", "T"}, {"androidDeviceId", std::string(300, 'x')}}, {}),
               wire::WireError);
}

// The shortcut for plain currency-change bodies reads the shapes clients send, and for any body
// it reads it agrees with the general decoder; every other body is left to the general path.
TEST(Wire, PlainCurrencyChangesReadAsTheGeneralDecoderReadsThem) {
  wire::DecodeLimits limits;
  // A small limit puts the boundary within short literals: the eight characters of "12345678" are
  // read and the nine of "123456789" are not.
  limits.maxStringLength = 8;
  struct Case {
    std::string body;
    // False doesn't mean the body is invalid. The one with spaces after its colons is good JSON
    // that the general decoder accepts; the shortcut just leaves it alone.
    bool plain;  // read by the shortcut
  } cases[] = {
      {R"({"currencyCode":"CO","amount":1})", true},
      {R"({"amount":250,"currencyCode":"GE"})", true},  // the game's encoder sorts its keys
      {R"({"currencyCode":"","amount":0})", true},
      {R"({"currencyCode":"CO","amount":-0})", true},
      {R"({"currencyCode":"CO","amount":-7})", true},
      {R"({"currencyCode":"CO","amount":2147483647})", true},
      {R"({"currencyCode":"CO","amount":-2147483648})", true},
      {R"({"currencyCode":"12345678","amount":1})", true},
      {R"({"currencyCode":"123456789","amount":1})", false},  // too long: refused
      {R"({"currencyCode":"CO","amount":2147483648})", false},
      {R"({"currencyCode":"CO","amount":-2147483649})", false},
      {R"({"currencyCode":"CO","amount":99999999999})", false},
      {R"({"currencyCode":"CO","amount":01})", false},  // not JSON
      {R"({"currencyCode":"CO","amount":1.0})", false},
      {R"({"currencyCode":"CO","amount":1e2})", false},
      {R"({"currencyCode":"CO","amount":-})", false},
      {R"({"currencyCode":"CO","amount":"1"})", false},
      {R"({"currencyCode":"C\u004f","amount":1})", false},  // an escape
      {"{\"currencyCode\":\"C\x01\",\"amount\":1}", false},
      {"{\"currencyCode\":\"C\xc3\xa9\",\"amount\":1}", false},
      {"{\"currencyCode\":\"C\xff\",\"amount\":1}", false},  // not UTF-8
      {R"({"currencyCode": "CO", "amount": 1})", false},
      {R"({"currencyCode":"CO","amount":1,"amount":2})", false},
      {R"({"currencyCode":"CO","amount":1,"x":2})", false},
      {R"({"currencyCode":"CO"})", false},
      {R"({"amount":1})", false},
      {R"({"currencyCode":"CO","amount":1}x)", false},
      {R"({"currencyCode":"CO","amount":1} )", false},
      {R"({"currencyCode":"CO","amount":1)", false},
      {R"({"currencyCode":"CO)", false},
      {R"({"currencyCodes":"CO","amount":1})", false},
      {"", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    auto plain = wire::DecodePlainModifyCurrency(c.body, limits);
    EXPECT_EQ(plain.has_value(), c.plain) << c.body;
    // Bodies the shortcut leaves end here, because the general decoder throws on many of them,
    // such as an amount of 2147483648, and that would end the test.
    if (!plain) continue;
    // Both decoders get the same limits, otherwise a code length accepted by one could be refused
    // by the other.
    auto general = wire::DecodeModifyCurrency(wire::ParseRequestBody(c.body), limits);
    EXPECT_EQ(plain->currencyCode, general.currencyCode) << c.body;
    EXPECT_EQ(plain->amount, general.amount) << c.body;
  }
}

// A currency change's answer written straight out is byte for byte what its JSON document dumps.
TEST(Wire, CurrencyChangeAnswersWriteAsTheirJsonDumps) {
  // The int32_t limits give the longest numbers, with -2147483648 taking eleven characters. The
  // quote, backslash, tab and non-ASCII codes cover text that can't all be copied between quotes
  // unchanged.
  const ModifyCurrencyResult cases[] = {
      {"CO", 5, 1},
      {"", 0, 0},
      {"GE", std::numeric_limits<int32_t>::min(), -7},
      {"GE", std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()},
      {"a\"b", 1, 1},     // escaped by JSON
      {"a\\b", 1, 1},
      {"\xc3\xa9", 1, 1},  // not ASCII
      {"tab\tx", 1, 1},
  };
  // Compares text rather than parsed values, so key order, spacing and escapes must match too. A
  // field added to Encode has to be added to EncodeText as well.
  for (const auto& r : cases) EXPECT_EQ(wire::EncodeText(r), wire::Dump(wire::Encode(r))) << r.currencyCode;
}

TEST(Wire, ErrorsKeepTheirNameAndTransportFailuresHaveNoStatus) {
  // Timeout and ConnectionError map to 0, which is no HTTP status, while errors a server can
  // answer with get a real one.
  EXPECT_EQ(wire::HttpStatusFor(BackendErrorCode::Timeout), 0);
  EXPECT_EQ(wire::HttpStatusFor(BackendErrorCode::ConnectionError), 0);
  EXPECT_EQ(wire::HttpStatusFor(BackendErrorCode::NotAuthenticated), 401);
  EXPECT_EQ(wire::HttpStatusFor(BackendErrorCode::InsufficientFunds), 409);

  // Sent with status 0 but read back as 409: the status comes from the HTTP answer, while the code
  // and message come from the body.
  BackendError sent{BackendErrorCode::InsufficientFunds, 0, "balance too low"};
  auto got = wire::DecodeError(409, wire::Dump(wire::Encode(sent)));
  EXPECT_EQ(got.code, BackendErrorCode::InsufficientFunds);
  EXPECT_EQ(got.httpStatus, 409);
  EXPECT_EQ(got.message, "balance too low");
  // When the body holds no error document, the status alone picks the code: 503 gives
  // ServiceUnavailable, and 502 with an empty body gives InternalServerError.
  EXPECT_EQ(wire::DecodeError(503, "busy").code, BackendErrorCode::ServiceUnavailable);
  EXPECT_EQ(wire::DecodeError(502, "").code, BackendErrorCode::InternalServerError);
}

TEST(Wire, ResultsDecodeToWhatWasEncoded) {
  // The session ticket sits beside the login result in the reply, not inside it, and both must
  // survive the trip.
  wire::LoginReply sent;
  sent.result.playerId = "P1";
  sent.result.newlyCreated = true;
  sent.sessionTicket = "ticket";
  auto login = wire::DecodeLoginReply(wire::Encode(sent));
  EXPECT_EQ(login.result.playerId, "P1");
  EXPECT_TRUE(login.result.newlyCreated);
  EXPECT_EQ(login.sessionTicket, "ticket");
  // A negative balance is a legal value in an answer and keeps its sign.
  auto balance = wire::DecodeModifyCurrencyResult(wire::Encode(ModifyCurrencyResult{"ST", -3, -1}));
  EXPECT_EQ(balance.balance, -3);
  auto time = wire::DecodeServerTimeResult(
      wire::Encode(ServerTimeResult{std::chrono::system_clock::time_point(std::chrono::milliseconds(1798761600123))}));
  // The time travels as whole milliseconds since the epoch, so the trailing 123 survives and
  // appears as .123 in the formatted text.
  EXPECT_EQ(time.utc.time_since_epoch(), std::chrono::milliseconds(1798761600123));
  EXPECT_EQ(wire::FormatUtc(time.utc), "2027-01-01T00:00:00.123Z");
  // Found by fuzzing: a time past the clock's range overflowed on the way in.
  EXPECT_THROW(wire::DecodeServerTimeResult(json{{"utcMs", 17987625451700000LL}}), std::out_of_range);

  // The result holds a profile, but the request asks for balances only. Encode must then leave the
  // profile out, and the decoder must read its absence as an empty player id instead of throwing.
  CombinedInfoResult info{{{"CO", 5}}, "P1", "Asha"};
  auto onlyBalances = wire::Encode(info, GetCombinedInfoRequest{"P1", true, false, false});
  EXPECT_FALSE(onlyBalances.contains("profile"));
  auto back = wire::DecodeCombinedInfoResult(onlyBalances);
  EXPECT_EQ(back.balances.at("CO"), 5);
  EXPECT_EQ(back.profilePlayerId, "");
}

// A number in a server's answer that its field cannot hold (a fraction, or past the type's range)
// is a malformed answer, never cut or wrapped into another value.
TEST(Wire, AnswerNumbersTheGameCannotHoldAreRefused) {
  // Each answer has one number that doesn't fit. 4294967297 is 2^32 + 1 and would turn into a
  // believable 1 if cut to 32 bits. In the changedBy case the balance is valid, so that field must
  // be checked on its own.
  const json cases[] = {
      {{"currencyCode", "CO"}, {"balance", 1.5}},
      {{"currencyCode", "CO"}, {"balance", 2147483648LL}},
      {{"currencyCode", "CO"}, {"balance", 4294967297ULL}},
      {{"currencyCode", "CO"}, {"balance", -2147483649LL}},
      {{"currencyCode", "CO"}, {"balance", 1}, {"changedBy", 1e300}},
      {{"currencyCode", "CO"}, {"balance", 1.8e62}},
      {{"currencyCode", "CO"}, {"balance", 2147483648.0}},
  };
  // Bad numbers in answers throw std::out_of_range, unlike bad requests, which throw WireError.
  // Code that catches one doesn't catch the other.
  for (const auto& answer : cases) EXPECT_THROW(wire::DecodeModifyCurrencyResult(answer), std::out_of_range) << answer;
  // Cut to 32 bits, a price of 4294967296 would read as 0.
  for (const json& price : {json(1.5), json(1.8e62), json(4294967296LL), json(-2147483649LL)})
    EXPECT_THROW(wire::DecodePurchaseResult(json{{"itemId", "x"}, {"price", price}}), std::out_of_range) << price;
  EXPECT_THROW(wire::DecodeServerTimeResult(json{{"utcMs", 1.8e62}}), std::out_of_range);
  // A whole number written as a float is that number.
  EXPECT_EQ(wire::DecodeModifyCurrencyResult(json{{"currencyCode", "CO"}, {"balance", 5.0}}).balance, 5);
  // The lowest int32_t value is exact as a double and must pass, though 2147483648.0, one past the
  // other end, is refused above.
  EXPECT_EQ(wire::DecodeModifyCurrencyResult(json{{"currencyCode", "CO"}, {"balance", -2147483648.0}}).balance,
            std::numeric_limits<int32_t>::min());
  // One bad entry refuses the whole inventory: 3e9 is past 2147483647, even though the CO balance
  // beside it is fine.
  EXPECT_THROW(wire::DecodeInventoryResult(json{{"balances", {{"CO", 5}, {"GD", 3e9}}}}), std::out_of_range);
  EXPECT_THROW(wire::DecodeServerTimeResult(json{{"utcMs", 1.7798761607798762e22}}), std::out_of_range);
  // The largest unsigned 64-bit number would become -1 if it were reinterpreted as signed, so the
  // range check has to come before the conversion.
  EXPECT_THROW(wire::DecodeServerTimeResult(json{{"utcMs", 18446744073709551615ULL}}), std::out_of_range);
  // Digits in a string are a wrong type, not a number out of range, so the JSON library's own
  // type_error is expected here.
  EXPECT_THROW(wire::DecodeServerTimeResult(json{{"utcMs", "1798761600123"}}), json::type_error);

  // The edges of each range still decode.
  auto low = wire::DecodeModifyCurrencyResult(json{{"currencyCode", "CO"}, {"balance", -2147483648LL}});
  EXPECT_EQ(low.balance, std::numeric_limits<int32_t>::min());
  // The value is stored as an unsigned JSON number here, while the low edge above is signed; the
  // range check has to accept both kinds.
  auto high = wire::DecodeInventoryResult(json{{"balances", {{"CO", 2147483647ULL}}}});
  EXPECT_EQ(high.balances.at("CO"), std::numeric_limits<int32_t>::max());
}

}  // namespace
}  // namespace hilo

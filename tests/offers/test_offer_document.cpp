// The offer document parser: a table of documents, broken in the ways an operator's file or a
// hostile server can be broken, and what each leaves of the offer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "offers/offer_document.h"

namespace hilo {
namespace {

// Builds JSON texts by hand, runs them through ParseOfferDocument and compares what comes back: no
// value when the text is unusable as a whole, otherwise a list in which entry 0 stands for slot 2.
// Doc and Apps wrap the sample app below into a country and its members. One well-formed document
// is read back field by field, the BrokenCase rows share a single parameterised test, and two
// closing tests cover the size limit and the problem messages. The tests share constants only, so
// they can run in any order.
const char* kApp = R"({"appName": "Word Garden", "packageId": "com.example.wordgarden",
  "PromotionalUrl": "https://play.example/wordgarden", "iconUrl": "/icons/w.png",
  "stayTimeInSec": 60, "isRegistrationRequired": true})";

// The body goes in unchecked, so a case can put a list or a broken object where the country's apps
// belong: Doc("[1, 2]") gives {"US": [1, 2]}.
std::string Doc(const std::string& countryBody) { return R"({"US": )" + countryBody + "}"; }
// Keys count from app0 and the comma comes before every member but the first, so Apps(2) is
// {"app0": ..., "app1": ...} and Apps(0) would be {}.
std::string Apps(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::string("\"app") + std::to_string(i) + "\": " + kApp;
  return s + "}";
}

TEST(OfferDocument, ListsTheCountrysAppsForSlotsTwoToFour) {
  auto slots = ParseOfferDocument(Doc(Apps(3)), "US");
  ASSERT_TRUE(slots);
  ASSERT_EQ(slots->size(), 3u);
  // Entry 1 is slot 3, read from app1.
  const OfferSlot& s = (*slots)[1];
  EXPECT_EQ(s.appName, "Word Garden");
  EXPECT_EQ(s.packageId, "com.example.wordgarden");
  EXPECT_EQ(s.promotionalUrl, "https://play.example/wordgarden");
  EXPECT_EQ(s.iconUrl, "/icons/w.png");
  EXPECT_EQ(s.stayTimeInSec, 60);
  EXPECT_TRUE(s.isRegistrationRequired);
}

// One row of the table. The defaults of the last two fields are what a missing or refused member
// must read as, so a row names them only when it expects something else.
struct BrokenCase {
  const char* what;
  std::string text;
  bool valid;             // false: no slot at all, the preset one neither
  // Zero together with valid means the text parsed but held nothing usable for the country, which
  // differs from having no document.
  size_t slots;           // slots 2.. loaded
  bool secondAvailable;   // slot 2 has a link
  int32_t stay = 0;       // slot 2's stay time when it is loaded
  bool registration = false;
  // GoogleTest finds this by argument lookup and prints the title in its messages instead of the
  // struct's raw bytes.
  friend void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.what; }
};

class OfferDocumentBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(OfferDocumentBroken, NeverMoreThanTheDocumentHolds) {
  const BrokenCase& c = GetParam();
  std::vector<std::string> problems;
  auto slots = ParseOfferDocument(c.text, "US", &problems);
  ASSERT_EQ(slots.has_value(), c.valid) << c.what;
  if (!slots) return;
  // The count must be settled before entry 0 is touched; the return below covers the rows whose
  // list is rightly empty.
  ASSERT_EQ(slots->size(), c.slots) << c.what;
  if (c.slots == 0) return;
  const OfferSlot& s = (*slots)[0];
  // A refused link leaves its slot in the list with an empty promotionalUrl, so a row can expect
  // one slot and still no link.
  EXPECT_EQ(!s.promotionalUrl.empty(), c.secondAvailable) << c.what;
  EXPECT_EQ(s.stayTimeInSec, c.stay) << c.what;
  EXPECT_EQ(s.isRegistrationRequired, c.registration) << c.what;
}

// A bare member without braces, for splicing into an app. Since the link is good, whatever such a
// row loses is due to the member added after it.
const std::string kLink = R"("PromotionalUrl": "https://play.example/a")";

// The number of slots follows the country's members, up to three, while the content follows the
// keys: {"banner": 1} yields one blank slot, and five members still yield three. The 80 characters
// of the cut text end right after app0's packageId, with three objects open. A stay time must fit
// a signed 32-bit integer, so 99999999999 reads as 0 but -5 is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, OfferDocumentBroken,
    ::testing::Values(
        BrokenCase{"empty text", "", false, 0, false},
        BrokenCase{"not JSON", "<html>502 Bad Gateway</html>", false, 0, false},
        BrokenCase{"cut short", Doc(Apps(2)).substr(0, 80), false, 0, false},
        BrokenCase{"nested far too deep", std::string(100000, '[') + std::string(100000, ']'), false, 0, false},
        BrokenCase{"a list, not an object", "[1, 2, 3]", true, 0, false},
        BrokenCase{"a bare string", "\"US\"", true, 0, false},
        BrokenCase{"country missing", R"({"IN": )" + Apps(2) + "}", true, 0, false},
        BrokenCase{"country in lower case", R"({"us": )" + Apps(2) + "}", true, 0, false},
        BrokenCase{"country is a list", Doc("[1, 2]"), true, 0, false},
        BrokenCase{"country is empty", Doc("{}"), true, 0, false},
        BrokenCase{"two members: slots 2 and 3", Doc(Apps(2)), true, 2, true, 60, true},
        BrokenCase{"members beyond app2 never read", Doc(Apps(3).substr(0, Apps(3).size() - 1) +
                                                         R"(, "app3": {}, "app4": {}})"),
                   true, 3, true, 60, true},
        BrokenCase{"one member that is not app0", Doc(R"({"banner": 1})"), true, 1, false},
        BrokenCase{"app is a number", Doc(R"({"app0": 7})"), true, 1, false},
        BrokenCase{"members missing read as absent", Doc(R"({"app0": {}})"), true, 1, false},
        BrokenCase{"stay time as text", Doc(R"({"app0": {)" + kLink + R"(, "stayTimeInSec": "60"}})"), true, 1, true, 0},
        BrokenCase{"stay time a fraction", Doc(R"({"app0": {)" + kLink + R"(, "stayTimeInSec": 59.5}})"), true, 1, true, 0},
        BrokenCase{"stay time beyond 32 bits", Doc(R"({"app0": {)" + kLink + R"(, "stayTimeInSec": 99999999999}})"), true, 1,
                   true, 0},
        BrokenCase{"stay time above any signed number",
                   Doc(R"({"app0": {)" + kLink + R"(, "stayTimeInSec": 18446744073709551615}})"), true, 1, true, 0},
        BrokenCase{"negative stay time kept", Doc(R"({"app0": {)" + kLink + R"(, "stayTimeInSec": -5}})"), true, 1, true, -5},
        BrokenCase{"registration as text", Doc(R"({"app0": {)" + kLink + R"(, "isRegistrationRequired": "true"}})"), true, 1,
                   true, 0, false},
        BrokenCase{"link is a number", Doc(R"({"app0": {"PromotionalUrl": 5}})"), true, 1, false},
        BrokenCase{"link is a script", Doc(R"({"app0": {"PromotionalUrl": "javascript:void 0"}})"), true, 1, false},
        BrokenCase{"link is a file", Doc(R"({"app0": {"PromotionalUrl": "file:///etc/passwd"}})"), true, 1, false},
        BrokenCase{"link overlong", Doc(R"({"app0": {"PromotionalUrl": "https://a/)" + std::string(5000, 'x') + "\"}}"), true, 1,
                   false},
        BrokenCase{"link empty", Doc(R"({"app0": {"PromotionalUrl": ""}})"), true, 1, false},
        BrokenCase{"text with a NUL escape", Doc(R"({"app0": {)" + kLink + R"(, "appName": "a\u0000b"}})"), true, 1, true}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) {
      std::string n;
      // GoogleTest wants unique names without spaces or punctuation, so "two members: slots 2 and
      // 3" becomes two_members__slots_2_and_3. Titles differing only in punctuation would collide.
      // The cast matters because isalnum is undefined for negative char values.
      for (const char* p = info.param.what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST(OfferDocument, ADocumentLargerThanTheLimitIsNoDocument) {
  OfferDocumentLimits limits;
  // A single sample app is already longer than 64 bytes, so this well-formed text fails on size
  // alone, and it yields no value rather than a shortened list.
  limits.maxDocumentBytes = 64;
  EXPECT_FALSE(ParseOfferDocument(Doc(Apps(3)), "US", nullptr, limits));
}

TEST(OfferDocument, WhatWasIgnoredIsNamed) {
  std::vector<std::string> problems;
  ParseOfferDocument(Doc(R"({"app0": {"PromotionalUrl": "javascript:x", "stayTimeInSec": "9"}})"), "US", &problems);
  // Exactly two: members that are simply missing, such as appName, are not reported. Each message
  // starts with the path of country, app and member.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "US.app0.PromotionalUrl is not a web address");
  EXPECT_EQ(problems[1], "US.app0.stayTimeInSec is not a 32-bit whole number");
}

}  // namespace
}  // namespace hilo

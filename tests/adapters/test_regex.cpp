// The PCRE2 regex engine: whole-text versus search, UTF-8 characters, bad patterns and bad text.
#include <gtest/gtest.h>

#include <stdexcept>

#include "adapters/regex_pcre2.h"

namespace hilo {
namespace {

TEST(Regex, MatchesWholeTextOrSearches) {
  auto engine = MakePcre2RegexEngine();
  struct Case {
    const char* pattern;
    std::string text;
    bool matches;
    bool search;
  };
  const Case cases[] = {
      {"[0-9]{10}", "9876543210", true, true},
      {"[0-9]{10}", "98765432101", false, true},  // whole text only: one digit too many
      {"[0-9]{10}", " 9876543210", false, true},
      {"a|ab", "ab", true, true},                 // the whole-text match backtracks into the alternative
      {"^[^@\\s]+@[^@\\s]+\\.[a-z]+$", "player@example.com", true, true},
      {"^[^@\\s]+@[^@\\s]+\\.[a-z]+$", "player@@example.com", false, false},
      {".", "\xc3\xa9", true, true},              // one character, two bytes
      {"[a-z\xc3\xa9]+", "caf\xc3\xa9", true, true},
      {"\\w+", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", true, true},  // letters beyond ASCII are word characters
      {"abc", "", false, false},
      {"x*", "", true, true},
      {"abc", "ab\xff", false, false},            // invalid UTF-8 is no match, not a crash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on '" + c.text + "'");
    auto re = engine->Compile(c.pattern);
    EXPECT_EQ(re.Matches(c.text), c.matches);
    EXPECT_EQ(re.Search(c.text), c.search);
    Regex copy = re;  // copies share the compiled pattern
    EXPECT_EQ(copy.Matches(c.text), c.matches);
  }
}

TEST(Regex, BadPatternThrows) {
  auto engine = MakePcre2RegexEngine();
  for (const char* bad : {"(", "[a-", "a{2,1}", "\xff"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(engine->Compile(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace hilo

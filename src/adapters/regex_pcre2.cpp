// Supplies regexes through an engine interface backed by PCRE2. The engine compiles the pattern,
// throws std::invalid_argument with the offset when PCRE2 refuses it, and hands the compiled code
// to a matcher that the returned Regex holds by shared pointer. The matcher owns that code and
// makes fresh match data for each run.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "adapters/regex_pcre2.h"

#include <pcre2.h>

#include <stdexcept>

namespace hilo {
namespace {

class Pcre2Matcher final : public Regex::Matcher {
 public:
  explicit Pcre2Matcher(pcre2_code* code) : code_(code) {}
  ~Pcre2Matcher() override { pcre2_code_free(code_); }
  // A copy would hold the same raw pointer, and the second destructor would free it again.
  Pcre2Matcher(const Pcre2Matcher&) = delete;
  Pcre2Matcher& operator=(const Pcre2Matcher&) = delete;

  bool Run(std::string_view text, bool whole) const override {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    if (!data) return false;
    uint32_t options = whole ? (PCRE2_ANCHORED | PCRE2_ENDANCHORED) : 0;
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options, data, nullptr);
    pcre2_match_data_free(data);
    // Negative results cover both "no match" and match errors such as invalid UTF-8, so both read
    // as false.
    return rc >= 0;
  }

 private:
  pcre2_code* code_;
};

class Pcre2RegexEngine final : public RegexEngine {
 public:
  Regex Compile(std::string_view pattern) const override {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!code) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      throw std::invalid_argument("bad regular expression at offset " + std::to_string(offset) + ": " +
                                  reinterpret_cast<const char*>(message));
    }
    return Regex(std::string(pattern), std::make_shared<const Pcre2Matcher>(code));
  }
};

}  // namespace

std::unique_ptr<RegexEngine> MakePcre2RegexEngine() { return std::make_unique<Pcre2RegexEngine>(); }

}  // namespace hilo

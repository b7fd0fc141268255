// Compiles a pattern with PCRE2 once and answers later questions from the compiled form. Compile
// puts the result in a shared Code block whose destructor frees it, so it lives as long as its
// last holder. Matches and Search differ only in the flag they pass to Run, which makes and frees
// its match data on each call.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace hilo {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Regex Regex::Compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("bad regular expression at offset " + std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(message));
  }
  auto shared = std::make_shared<Code>();
  shared->code = code;
  return Regex(std::string(pattern), std::move(shared));
}

bool Regex::Matches(std::string_view text) const { return Run(text, true); }
bool Regex::Search(std::string_view text) const { return Run(text, false); }

// Invalid UTF-8 in the text, or a pattern that runs past PCRE2's limits, is "no match".
bool Regex::Run(std::string_view text, bool whole) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (!data) return false;
  // Anchoring at both ends demands a match of the whole text: "a|ab" on "ab" backtracks from "a"
  // to the second branch and succeeds.
  uint32_t options = whole ? (PCRE2_ANCHORED | PCRE2_ENDANCHORED) : 0;
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options, data, nullptr);
  pcre2_match_data_free(data);
  return rc >= 0;
}

}  // namespace hilo

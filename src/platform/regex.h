#pragma once
// Regular expressions (PCRE2, UTF-8) for checking what a player typed.
#include <memory>
#include <string>
#include <string_view>

namespace hilo {

class Regex {
 public:
  // Throws std::invalid_argument (with PCRE2's message and the offset) on a bad pattern.
  static Regex Compile(std::string_view pattern);

  bool Matches(std::string_view text) const;  // the whole text matches
  bool Search(std::string_view text) const;   // some part of the text matches
  const std::string& Pattern() const { return pattern_; }

 private:
  struct Code;
  Regex(std::string pattern, std::shared_ptr<const Code> code) : pattern_(std::move(pattern)), code_(std::move(code)) {}
  bool Run(std::string_view text, bool whole) const;

  std::string pattern_;
  std::shared_ptr<const Code> code_;  // compiled once, shared by copies
};

}  // namespace hilo

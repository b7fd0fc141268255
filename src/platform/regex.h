#pragma once
// Regular expressions for checking what a player typed. A RegexEngine (the desktop's is PCRE2,
// UTF-8) compiles a pattern once; copies of a Regex share the compiled form.
#include <memory>
#include <string>
#include <string_view>

namespace hilo {

class Regex {
 public:
  class Matcher {
   public:
    virtual ~Matcher() = default;
    // Invalid UTF-8 in the text, or a match that runs past the engine's limits, is "no match".
    virtual bool Run(std::string_view text, bool whole) const = 0;
  };

  Regex(std::string pattern, std::shared_ptr<const Matcher> matcher)
      : pattern_(std::move(pattern)), matcher_(std::move(matcher)) {}

  [[nodiscard]] bool Matches(std::string_view text) const { return matcher_->Run(text, true); }  // the whole text
  [[nodiscard]] bool Search(std::string_view text) const { return matcher_->Run(text, false); }  // some part of it
  const std::string& Pattern() const { return pattern_; }

 private:
  std::string pattern_;
  std::shared_ptr<const Matcher> matcher_;
};

class RegexEngine {
 public:
  virtual ~RegexEngine() = default;
  // Throws std::invalid_argument (with the engine's message and the offset) on a bad pattern.
  virtual Regex Compile(std::string_view pattern) const = 0;
};

}  // namespace hilo

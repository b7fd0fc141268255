#pragma once
// The platform log: plain lines, warnings marked as such. Lines are also kept in memory so that
// the automation interface and tests can read what was logged.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hilo {

enum class LogLevel { Info, Warning, Error };

struct LogLine {
  LogLevel level;
  std::string text;
};

class Log {
 public:
  using Sink = std::function<void(const LogLine&)>;

  void Info(std::string_view text) { Write(LogLevel::Info, text); }
  void Warning(std::string_view text) { Write(LogLevel::Warning, text); }
  void Error(std::string_view text) { Write(LogLevel::Error, text); }

  void Write(LogLevel level, std::string_view text);

  // Where lines go besides memory (stderr by default; nothing when null).
  void SetSink(Sink sink);
  // Lines logged so far, oldest first; at most `capacity` are kept.
  std::vector<LogLine> Lines() const;
  void Clear();
  size_t Count() const;  // lines ever written

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  size_t written_ = 0;
  static constexpr size_t capacity = 10000;
  Sink sink_ = [](const LogLine& l) {
    std::fprintf(stderr, "%s%s\n", l.level == LogLevel::Info ? "" : l.level == LogLevel::Warning ? "warning: " : "error: ",
                 l.text.c_str());
  };
};

}  // namespace hilo

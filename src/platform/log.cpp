/*
 * Keeps recent log lines in memory under a mutex and hands each one to a sink.
 */
#include "platform/log.h"

namespace hilo {

void Log::Write(LogLevel level, std::string_view text) {
  LogLine line{level, std::string(text)};
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    // At 10000 lines the oldest 5000 go together, so later writes need no shifting.
    if (lines_.size() >= capacity) lines_.erase(lines_.begin(), lines_.begin() + capacity / 2);
    lines_.push_back(line);
    ++written_;
    sink = sink_;
  }
  // Called unlocked, so a sink may read Lines() without deadlock.
  if (sink) sink(line);
}

void Log::SetSink(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::vector<LogLine> Log::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void Log::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

size_t Log::Count() const {
  std::lock_guard lock(mutex_);
  return written_;
}

}  // namespace hilo

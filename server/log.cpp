/*
 * Formats a printf-style message into one line and passes it, under a mutex, to the installed
 * sink, or to stderr when none is set.
 */
#include "server/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace hilo::server {

namespace {
std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}
LogSink& Sink() {
  static LogSink sink;
  return sink;
}
const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
  }
  return "info";
}
}  // namespace

void Log(LogLevel level, const char* format, ...) {
  // Text past 1023 characters is cut off.
  char buf[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  std::lock_guard lock(SinkMutex());
  if (Sink()) {
    // Runs with the mutex held, so a sink must not log.
    Sink()(level, buf);
    return;
  }
  std::fprintf(stderr, "hilo-server: %s: %s\n", LevelName(level), buf);
}

void SetLogSink(LogSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace hilo::server

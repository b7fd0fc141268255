#pragma once
// hilo-server's one logger: one line per event on stderr, "hilo-server: <level>: <text>". Never
// given a secret (passwords, tickets, keys). Tests may take the lines instead.
#include <functional>
#include <string>

namespace hilo::server {

enum class LogLevel { Info, Warning, Error };

void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Replaces the sink (nullptr = stderr again); for tests.
using LogSink = std::function<void(LogLevel, const std::string&)>;
void SetLogSink(LogSink sink);

}  // namespace hilo::server

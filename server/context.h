#pragma once
// What every group of operations shares: the title, the files and the clock. Operations refuse
// by throwing ApiError; the API turns that into the error answer.
#include <chrono>
#include <cstdint>
#include <functional>

#include "server/errors.h"
#include "server/store.h"
#include "server/title_config.h"
#include "wallet/wire.h"

namespace hilo::server {

using ServerClock = std::function<std::chrono::system_clock::time_point()>;

struct ServiceContext {
  const TitleConfig& config;
  Storage& storage;
  ServerClock clock;

  int64_t NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().time_since_epoch()).count();
  }
  wire::DecodeLimits Limits() const { return wire::DecodeLimits{config.limits.maxStringLength}; }
};

// Throws the refusal of a unit of work.
inline void ThrowIf(const WorkResult& result) {
  if (result) throw *result;
}

}  // namespace hilo::server

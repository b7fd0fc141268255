#pragma once
// The automation commands' figures, checked before they are used: a negative count, a number
// too large for its field or a fraction where a whole number is meant would otherwise wrap
// around, be cut short or run frames for years, and still be answered as done. Each throws
// std::invalid_argument naming the field and what it takes; the command table answers that as
// the command's error.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace hilo::fields {

inline constexpr double kMostFrameSeconds = 7 * 24 * 3600;       // what one advance or until may run
inline constexpr double kMostClockSeconds = 200.0 * 366 * 86400;  // how far a clock may be moved or set

// cmd[key], a finite number in [lo, hi].
double NumberIn(const nlohmann::json& cmd, const char* key, double lo, double hi);
// cmd[key], a whole number in [lo, hi].
int64_t WholeIn(const nlohmann::json& cmd, const char* key, double lo, double hi);
// cmd[key], a whole number that fits an int32_t.
int32_t Int32Of(const nlohmann::json& cmd, const char* key);

}  // namespace hilo::fields

/*
 * Reads a command's numeric fields, settling the range in double before anything is cast to a
 * narrower type. The whole-number readers build on NumberIn, so a missing key, a non-number or an
 * out-of-range value throws there first.
 */
#include "app/core/command_fields.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace hilo::fields {

using json = nlohmann::json;

double NumberIn(const json& cmd, const char* key, double lo, double hi) {
  const json& v = cmd.at(key);
  if (!v.is_number()) throw std::invalid_argument(std::string(key) + " is a number");
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < lo || d > hi)
    throw std::invalid_argument(std::string(key) + " is between " + json(lo).dump() + " and " + json(hi).dump() + ", not " + v.dump());
  return d;
}

int64_t WholeIn(const json& cmd, const char* key, double lo, double hi) {
  const json& v = cmd.at(key);
  const double d = NumberIn(cmd, key, lo, hi);
  // A float with no fraction passes: 5.0 is read as 5, while 5.5 throws.
  if (v.is_number_float() && d != std::floor(d)) throw std::invalid_argument(std::string(key) + " is a whole number, not " + v.dump());
  // Integers are read again from the JSON because a double is exact only up to 2^53.
  return v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.is_number_integer() ? v.get<int64_t>() : static_cast<int64_t>(d);
}

int32_t Int32Of(const json& cmd, const char* key) {
  return static_cast<int32_t>(WholeIn(cmd, key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace hilo::fields

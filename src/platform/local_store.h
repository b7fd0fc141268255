#pragma once
// The device's persistent key-value store of 32-bit integers and strings. A missing integer
// reads as 0 and a missing string as "" unless the caller names another default.
// Writes land in memory at once and reach the disk when Flush() runs (once per frame).
#include <cstdint>
#include <string>

namespace hilo {

class LocalStore {
 public:
  virtual ~LocalStore() = default;
  virtual int32_t GetInt(const std::string& key, int32_t fallback = 0) const = 0;
  virtual void SetInt(const std::string& key, int32_t value) = 0;
  virtual std::string GetString(const std::string& key, const std::string& fallback = "") const = 0;
  virtual void SetString(const std::string& key, const std::string& value) = 0;
  virtual bool HasKey(const std::string& key) const = 0;
  virtual void DeleteKey(const std::string& key) = 0;
  // Writes every value changed since the last flush, in one transaction.
  virtual void Flush() = 0;
};

}  // namespace hilo

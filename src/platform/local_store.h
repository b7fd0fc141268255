#pragma once
// The device's persistent key-value store of 32-bit integers and strings. A missing integer
// reads as 0 and a missing string as "" unless the caller names another default.
// Writes land in memory at once and reach the disk when Flush() runs (once per frame).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace hilo {

class Log;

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

// In memory only: tests.
class MemoryLocalStore final : public LocalStore {
 public:
  int32_t GetInt(const std::string& key, int32_t fallback = 0) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* v = std::get_if<int32_t>(&it->second)) return *v;
    return fallback;
  }
  void SetInt(const std::string& key, int32_t value) override { values_[key] = value; }
  std::string GetString(const std::string& key, const std::string& fallback = "") const override {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* v = std::get_if<std::string>(&it->second)) return *v;
    return fallback;
  }
  void SetString(const std::string& key, const std::string& value) override { values_[key] = value; }
  bool HasKey(const std::string& key) const override { return values_.count(key) != 0; }
  void DeleteKey(const std::string& key) override { values_.erase(key); }
  void Flush() override {}

 private:
  std::map<std::string, std::variant<int32_t, std::string>> values_;
};

// SQLite file in the data folder. A file that is not a readable store is moved aside (with a
// warning in the log) and a fresh store is started; it is never overwritten in place.
std::unique_ptr<LocalStore> OpenSqliteLocalStore(const std::filesystem::path& file, Log& log);

}  // namespace hilo

/*
 * Keeps integers and strings in one map for the life of the object. A key holds one value of one
 * type: setting it again, with either setter, replaces what was there.
 */
#pragma once
// The local store in memory: tests and a game without a data folder.
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "platform/local_store.h"

namespace hilo {

class MemoryLocalStore final : public LocalStore {
 public:
  int32_t GetInt(const std::string& key, int32_t fallback = 0) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    // A value of the other type counts as absent and is not converted: after SetString("n", "5"),
    // GetInt("n", 3) returns 3 although HasKey("n") is true.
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

}  // namespace hilo

#pragma once
// Credentials in memory: tests and a game without a data folder.
#include <map>
#include <string>

#include "platform/credential_store.h"

namespace hilo {

class MemoryCredentialStore final : public CredentialStore {
 public:
  std::string Get(const std::string& key) const override {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }
  void Set(const std::string& key, const std::string& value) override { values_[key] = value; }
  std::string Kind() const override { return "memory"; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace hilo

#pragma once
// Protected storage for credentials (the e-mail account's password).
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace hilo {

class Log;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::string Get(const std::string& key) const = 0;  // "" when absent
  virtual void Set(const std::string& key, const std::string& value) = 0;
  virtual std::string Kind() const = 0;  // "secret-service", "file", "memory"
};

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

// The Secret Service (libsecret) when one is reachable, else a file of mode 0600 in `dataDir`.
std::unique_ptr<CredentialStore> OpenCredentialStore(const std::filesystem::path& dataDir, Log& log);

}  // namespace hilo

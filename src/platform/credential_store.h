#pragma once
// Protected storage for credentials (the e-mail account's password).
#include <string>

namespace hilo {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::string Get(const std::string& key) const = 0;  // "" when absent
  virtual void Set(const std::string& key, const std::string& value) = 0;
  virtual std::string Kind() const = 0;  // "secret-service", "file", "memory"
};

}  // namespace hilo

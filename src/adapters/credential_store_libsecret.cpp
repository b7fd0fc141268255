// Credentials: the desktop's Secret Service when one answers, else a file only its owner can
// read. Nothing here ever writes a secret to the log.
#include "platform/credential_store.h"
#include "adapters/credential_store_libsecret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/log.h"

#ifdef HILO_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace hilo {
namespace {

// ---- file ----

class FileCredentialStore final : public CredentialStore {
 public:
  FileCredentialStore(std::filesystem::path file, Log& log) : file_(std::move(file)), log_(log) {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) return;  // nothing stored yet
    if ((st.st_mode & 0077) != 0) {
      ::chmod(file_.c_str(), 0600);
      log_.Warning("credentials: " + file_.string() + " was readable by others; made it private");
    }
    std::ifstream in(file_);
    std::stringstream text;
    text << in.rdbuf();
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object()) {
      log_.Warning("credentials: " + file_.string() + " is unreadable; starting empty");
      return;
    }
    for (auto& [k, v] : doc.items())
      if (v.is_string()) values_[k] = v.get<std::string>();
  }

  std::string Get(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }

  void Set(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    Save();
  }

  std::string Kind() const override { return "file"; }

 private:
  // The temp file is created with mode 0600 from the start (never a window where others could
  // read it), filled, synced, then renamed over the old one.
  void Save() {
    nlohmann::json doc = nlohmann::json::object();
    for (auto& [k, v] : values_) doc[k] = v;
    std::string text = doc.dump();
    std::error_code ec;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    std::string tmp = file_.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      log_.Error("credentials: cannot write " + tmp + ": " + std::strerror(errno));
      return;
    }
    ::fchmod(fd, 0600);  // a leftover temp file or a umask must not change the mode
    bool ok = true;
    for (size_t off = 0; ok && off < text.size();) {
      ssize_t n = ::write(fd, text.data() + off, text.size() - off);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) off += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.c_str(), file_.c_str()) != 0) {
      log_.Error("credentials: cannot write " + file_.string() + ": " + std::strerror(errno));
      ::unlink(tmp.c_str());
    }
  }

  std::filesystem::path file_;
  Log& log_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

// ---- Secret Service ----

#ifdef HILO_HAVE_LIBSECRET

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "com.varnix.hilodice.Credential", SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}, 0, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Runs a blocking libsecret call with a cancellable that a watchdog cancels after `limit`, so a
// locked keyring waiting on a prompt, or a bus that does not answer, cannot hang the game.
template <class Fn>
auto WithDeadline(std::chrono::milliseconds limit, Fn fn) {
  GCancellable* cancel = g_cancellable_new();
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, limit, [&] { return finished; })) g_cancellable_cancel(cancel);
  });
  auto result = fn(cancel);
  {
    std::lock_guard lock(m);
    finished = true;
  }
  cv.notify_one();
  watchdog.join();
  g_object_unref(cancel);
  return result;
}

constexpr std::chrono::milliseconds kCallLimit{2000};

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  explicit SecretServiceCredentialStore(Log& log) : log_(log) {}

  std::string Get(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    GError* error = nullptr;
    gchar* secret = WithDeadline(kCallLimit, [&](GCancellable* c) {
      return secret_password_lookup_sync(Schema(), c, &error, "key", key.c_str(), nullptr);
    });
    std::string value = secret ? secret : "";
    if (secret) secret_password_free(secret);
    if (error) {
      log_.Warning(std::string("credentials: Secret Service lookup failed: ") + error->message);
      g_error_free(error);
      return {};
    }
    cache_[key] = value;
    return value;
  }

  void Set(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mutex_);
    cache_[key] = value;  // this run keeps the value even if the service refuses it
    GError* error = nullptr;
    std::string label = "Hi-Lo Dice " + key;
    WithDeadline(kCallLimit, [&](GCancellable* c) {
      return secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, &error,
                                        "key", key.c_str(), nullptr);
    });
    if (error) {
      log_.Warning(std::string("credentials: Secret Service store failed: ") + error->message);
      g_error_free(error);
    }
  }

  std::string Kind() const override { return "secret-service"; }

 private:
  Log& log_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::string> cache_;
};

// True when a Secret Service owns its bus name right now. Asks the bus directly with a short
// timeout instead of letting libsecret try to start a keyring daemon.
bool SecretServiceReachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  GError* error = nullptr;
  GDBusConnection* bus = WithDeadline(std::chrono::milliseconds(500), [&](GCancellable* c) {
    return g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, c, &error);
  });
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &error);
  bool owned = false;
  if (reply) {
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    owned = b;
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

#endif

}  // namespace

std::unique_ptr<CredentialStore> OpenCredentialStore(const std::filesystem::path& dataDir, Log& log) {
#ifdef HILO_HAVE_LIBSECRET
  if (std::getenv("HILO_CREDENTIALS_FILE") == nullptr && SecretServiceReachable()) {
    log.Info("credentials: using the Secret Service");
    return std::make_unique<SecretServiceCredentialStore>(log);
  }
#endif
  auto file = dataDir / "credentials.json";
  log.Info("credentials: using " + file.string());
  return std::make_unique<FileCredentialStore>(file, log);
}

}  // namespace hilo

#pragma once
#include <filesystem>
#include <memory>

#include "platform/credential_store.h"

namespace hilo {

class Log;

// The Secret Service (libsecret) when one is reachable, else a file of mode 0600 in `dataDir`.
std::unique_ptr<CredentialStore> OpenCredentialStore(const std::filesystem::path& dataDir, Log& log);

}  // namespace hilo

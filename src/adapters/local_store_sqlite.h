#pragma once
#include <filesystem>
#include <memory>

#include "platform/local_store.h"

namespace hilo {

class Log;

// SQLite file in the data folder. A file that is not a readable store is moved aside (with a
// warning in the log) and a fresh store is started; it is never overwritten in place.
std::unique_ptr<LocalStore> OpenSqliteLocalStore(const std::filesystem::path& file, Log& log);

}  // namespace hilo

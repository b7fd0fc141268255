#pragma once
#include <filesystem>
#include <memory>

#include "platform/local_store.h"

namespace hilo {

class Log;

// SQLite file in the data folder. A file that is not a readable store (not a database, damaged,
// another schema) is moved aside (with a warning in the log) and a fresh store is started; it is
// never overwritten in place. A file that cannot be reached (permissions, read-only, busy) is
// left as it is: the error is logged and thrown as std::runtime_error naming file and cause.
std::unique_ptr<LocalStore> OpenSqliteLocalStore(const std::filesystem::path& file, Log& log);

}  // namespace hilo

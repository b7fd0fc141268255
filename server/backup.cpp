/*
 * Copies a folder of SQLite databases file by file, for backup and restore alike. Both entry
 * points list the source files and refuse a bad source before they touch the target folder, then
 * share CopyAll. That opens a read snapshot of each file first and copies from those snapshots one
 * after another. Each copy is checked and flushed under a temporary name before it is renamed, and
 * failures leave as exceptions.
 */
#include "server/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "server/pg_db.h"
#include "server/pg_store.h"
#include "server/storage.h"

namespace hilo::server {

namespace {

namespace fs = std::filesystem;

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbHandle = std::unique_ptr<sqlite3, CloseDb>;

// The message is read while the connection is still open, since it belongs to the handle. A null
// handle means SQLite could not allocate one.
[[noreturn]] void Fail(const std::string& what, sqlite3* db) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

DbHandle Open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so one connection must not be used
  // by two threads at once.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the result is checked: a failed open can still leave a handle that needs closing.
  DbHandle db(raw);
  if (rc != SQLITE_OK) Fail("cannot open " + path, raw);
  // The server's writers hold their file only for a commit at a time.
  sqlite3_busy_timeout(raw, 10000);
  return db;
}

// A read-only connection holding a read transaction: every later read of it, the backup's
// included, sees the file as it was at this moment.
DbHandle OpenSnapshot(const std::string& path) {
  DbHandle db = Open(path, SQLITE_OPEN_READONLY);
  // BEGIN alone takes no snapshot; SQLite starts the read transaction at the first read, which is
  // what the SELECT is for.
  if (sqlite3_exec(db.get(), "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("cannot read " + path, db.get());
  return db;
}

// Also used on folders, where it makes the names in them durable.
void Flush(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  const int rc = ::fsync(fd);
  // Kept now because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (rc != 0) throw std::runtime_error("flushing " + path + " failed: " + std::strerror(error));
}

// Copies the snapshot `source` into `target`, by way of "<target>.partial" so that a copy cut
// short never has the name of a whole one.
void CopyInto(sqlite3* source, const std::string& sourcePath, const std::string& target) {
  const std::string partial = target + ".partial";
  // A journal left from an earlier attempt could otherwise be taken as belonging to the new file.
  for (const char* leftover : {"", "-journal", "-wal", "-shm"}) fs::remove(partial + leftover);
  {
    // The inner scope closes this connection before the file is flushed and renamed.
    DbHandle out = Open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* backup = sqlite3_backup_init(out.get(), "main", source, "main");
    if (!backup) Fail("cannot copy " + sourcePath + " to " + partial, out.get());
    // A step of -1 copies all remaining pages in one call; busy or locked is retried after a short
    // sleep, with no limit on the tries.
    int rc;
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(5);
    // Finishing frees the backup whether or not it succeeded; the last step's result then decides.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) Fail("copying " + sourcePath + " to " + partial + " failed", out.get());
    std::string verdict;
    const auto keep = [](void* into, int, char** values, char**) {
      *static_cast<std::string*>(into) += values[0] ? values[0] : "";
      return 0;
    };
    // A sound file gives the single row "ok". Problems come as other rows, which are joined into
    // the error text.
    if (sqlite3_exec(out.get(), "PRAGMA quick_check", keep, &verdict, nullptr) != SQLITE_OK)
      Fail("checking " + partial + " failed", out.get());
    if (verdict != "ok") throw std::runtime_error("the copy of " + sourcePath + " does not check: " + verdict);
  }
  ::chmod(partial.c_str(), 0600);
  // The contents must reach the disk before the rename, or a crash could leave the final name on
  // an incomplete file.
  Flush(partial);
  fs::rename(partial, target);
}

// `dir` made (0700) or found empty.
void PrepareEmptyDir(const std::string& dir, const char* what) {
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) throw std::runtime_error(std::string(what) + " " + dir + " is not a folder");
    if (!fs::is_empty(dir, ec)) throw std::runtime_error(std::string(what) + " " + dir + " is not empty");
  } else if (!fs::create_directories(dir, ec) && ec) {
    // create_directories also answers false when nothing had to be made, so only the error code
    // marks a failure.
    throw std::runtime_error("cannot make " + dir + ": " + ec.message());
  }
  ::chmod(dir.c_str(), 0700);
}

// The files of a data folder (or a backup), player files first.
std::vector<std::string> DatabaseFiles(const std::string& dir) {
  std::vector<std::string> files = ShardDatabasePaths(dir);
  // The accounts file goes last. A player added while the snapshots are being opened can then be
  // in the accounts without balances, but not the other way round. Absent files are skipped here,
  // but shard paths are listed unchecked.
  for (const std::string& path : {SessionsDatabasePath(dir), AccountsDatabasePath(dir)})
    if (fs::exists(path)) files.push_back(path);
  return files;
}

std::vector<std::string> CopyAll(const std::vector<std::string>& files, const std::string& toDir) {
  std::vector<DbHandle> snapshots;
  // This loop must finish before any copying, or a long copy would push the later snapshots
  // further from the first. One connection per file is open at its end.
  for (const std::string& path : files) snapshots.push_back(OpenSnapshot(path));
  std::vector<std::string> names;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = fs::path(files[i]).filename().string();
    CopyInto(snapshots[i].get(), files[i], (fs::path(toDir) / name).string());
    snapshots[i].reset();  // lets the server's checkpoints past this file's snapshot
    names.push_back(name);
  }
  // The renames changed the folder itself, so it needs its own flush.
  Flush(toDir);
  return names;
}

void RefuseUrl(const std::string& dir) {
  if (PgPool::IsUrl(dir))
    throw std::runtime_error("a PostgreSQL database is backed up with its own tools (pg_dump, base backups)");
}

}  // namespace

std::vector<std::string> BackupDataDir(const std::string& dataDir, const std::string& toDir) {
  RefuseUrl(dataDir);
  if (!fs::exists(AccountsDatabasePath(dataDir)))
    throw std::runtime_error(dataDir + " is not a data folder (no " + AccountsDatabasePath(dataDir) + ")");
  const std::vector<std::string> files = DatabaseFiles(dataDir);
  PrepareEmptyDir(toDir, "backup folder");
  return CopyAll(files, toDir);
}

std::vector<std::string> RestoreDataDir(const std::string& fromDir, const std::string& dataDir) {
  RefuseUrl(dataDir);
  if (!fs::exists(AccountsDatabasePath(fromDir)))
    throw std::runtime_error(fromDir + " is not a backup (no " + AccountsDatabasePath(fromDir) + ")");
  const std::vector<std::string> files = DatabaseFiles(fromDir);
  // Done before the target is made, so an incomplete backup leaves no new folder behind. An absent
  // sessions file is not refused, as the list already left it out.
  for (const std::string& path : files)
    if (!fs::exists(path)) throw std::runtime_error("the backup lacks " + path + ", which its accounts file records");
  PrepareEmptyDir(dataDir, "data folder");
  return CopyAll(files, dataDir);
}

}  // namespace hilo::server

// The local store on SQLite: one table of key -> value, where the value column holds either an
// INTEGER or a TEXT (SQLite keeps the type per row). Reads come from an in-memory copy; writes
// only mark keys dirty, and Flush() (once per frame) writes the dirty keys in one transaction.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>

#include "platform/local_store.h"
#include "adapters/local_store_sqlite.h"
#include "platform/data_file_error.h"
#include "platform/log.h"

namespace hilo {
namespace {

using Value = std::variant<int32_t, std::string>;

// Returns "" when the statement ran, else SQLite's message.
std::string Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
  std::string message = err ? err : sqlite3_errmsg(db);
  sqlite3_free(err);
  return message.empty() ? "error" : message;
}

std::string Timestamp() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

class SqliteLocalStore final : public LocalStore {
 public:
  SqliteLocalStore(std::filesystem::path file, Log& log) : file_(std::move(file)), log_(log) {
    std::error_code ec;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    Problem problem = Open();
    if (problem.Corrupt()) {
      // Only a file that is not a store (or a damaged one) goes aside for a fresh start.
      Close();
      MoveAside(problem.why);
      problem = Open();
    }
    if (!problem.why.empty()) {
      // The file may be fine and only out of reach (permissions, a read-only folder, another
      // program holding it): starting empty would silently zero the player's values, so stop.
      Close();
      std::string message = "local store: cannot open " + file_.string() + ": " + problem.why;
      log_.Error(message);
      throw DataFileError(file_.string(), problem.why, message);
    }
  }

  ~SqliteLocalStore() override {
    Flush();
    Close();
  }

  int32_t GetInt(const std::string& key, int32_t fallback) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* v = std::get_if<int32_t>(&it->second)) return *v;
    return fallback;
  }
  void SetInt(const std::string& key, int32_t value) override { Put(key, value); }

  std::string GetString(const std::string& key, const std::string& fallback) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (auto* v = std::get_if<std::string>(&it->second)) return *v;
    return fallback;
  }
  void SetString(const std::string& key, const std::string& value) override { Put(key, value); }

  bool HasKey(const std::string& key) const override { return values_.count(key) != 0; }

  void DeleteKey(const std::string& key) override {
    if (values_.erase(key) != 0) dirty_.insert(key);
  }

  void Flush() override {
    if (dirty_.empty() || !db_) return;  // the every-frame case: nothing to do
    bool ok = Exec(db_, "BEGIN").empty();
    for (auto it = dirty_.begin(); ok && it != dirty_.end(); ++it) {
      auto v = values_.find(*it);
      sqlite3_stmt* st = v == values_.end() ? delete_ : upsert_;
      sqlite3_bind_text(st, 1, it->data(), static_cast<int>(it->size()), SQLITE_STATIC);
      if (v != values_.end()) {
        if (auto* i = std::get_if<int32_t>(&v->second)) {
          sqlite3_bind_int(st, 2, *i);
        } else {
          const auto& s = std::get<std::string>(v->second);
          sqlite3_bind_text(st, 2, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        }
      }
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
    if (ok) ok = Exec(db_, "COMMIT").empty();
    if (ok) {
      dirty_.clear();
      failing_ = false;
      return;
    }
    std::string why = sqlite3_errmsg(db_);
    Exec(db_, "ROLLBACK");
    // Keep the keys dirty so the next frame tries again; say it once per run of failures.
    if (!failing_) log_.Warning("local store: write failed (" + why + "); will retry");
    failing_ = true;
  }

 private:
  void Put(const std::string& key, Value value) {
    auto it = values_.find(key);
    if (it != values_.end() && it->second == value) return;  // unchanged: nothing to write
    values_.insert_or_assign(key, std::move(value));
    dirty_.insert(key);
  }

  // Why a file could not be used, and whether the file itself is at fault.
  struct Problem {
    std::string why;  // "" = none
    int code = SQLITE_OK;
    // Not a database, a damaged one, or one with another schema. Everything else (no permission,
    // read-only, busy, I/O error, disk full) is about reaching the file, not its contents.
    bool Corrupt() const {
      if (why.empty()) return false;
      switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
        case SQLITE_NOMEM:
        case SQLITE_FULL: return false;
        default: return true;
      }
    }
  };
  Problem Failed(std::string why) const { return Problem{std::move(why), db_ ? sqlite3_extended_errcode(db_) : SQLITE_NOMEM}; }

  // Opens the file and loads every value.
  Problem Open() {
    values_.clear();
    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      return Failed(db_ ? sqlite3_errmsg(db_) : "out of memory");
    sqlite3_extended_result_codes(db_, 1);
    // SQLite opens a file it may not write read-only without a word; the store must write.
    if (sqlite3_db_readonly(db_, "main") == 1) {
      bool folderWritable = ::access(file_.parent_path().empty() ? "." : file_.parent_path().c_str(), W_OK) == 0;
      return Problem{folderWritable ? "the file is read-only" : "the file and its folder are read-only", SQLITE_READONLY};
    }
    // Only a second game on the same data folder could hold the lock; a frame must not stall on
    // it, so a busy flush gives up quickly and the next frame tries again.
    sqlite3_busy_timeout(db_, 50);
    // Judge the file before writing anything to it, so a file moved aside is exactly as found.
    if (auto e = QuickCheck(); !e.empty()) return Failed(e);
    if (auto e = Load(); !e.empty()) return Failed(e);
    // WAL: a commit is one append to the log, and a kill at any moment leaves either the old or
    // the new transaction, never a torn file. synchronous=NORMAL skips the fsync per commit:
    // a process crash loses nothing committed, only a power cut may drop the last few frames'
    // preferences, which is a fair price for not syncing the disk every frame.
    if (auto e = Exec(db_, "PRAGMA journal_mode=WAL"); !e.empty()) return Failed(e);
    if (auto e = Exec(db_, "PRAGMA synchronous=NORMAL"); !e.empty()) return Failed(e);
    if (auto e = Exec(db_, "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID");
        !e.empty())
      return Failed(e);
    if (sqlite3_prepare_v3(db_, "INSERT INTO kv(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2",
                           -1, SQLITE_PREPARE_PERSISTENT, &upsert_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(db_, "DELETE FROM kv WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT, &delete_, nullptr) !=
            SQLITE_OK)
      return Failed(sqlite3_errmsg(db_));
    return {};
  }

  // Loads the kv table when there is one; an existing table of another shape is an error.
  std::string Load() {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'kv'", -1, &st,
                           nullptr) != SQLITE_OK)
      return sqlite3_errmsg(db_);
    bool exists = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (!exists) return {};
    if (sqlite3_prepare_v2(db_, "SELECT key, value FROM kv", -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::string key(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                      static_cast<size_t>(sqlite3_column_bytes(st, 0)));
      if (sqlite3_column_type(st, 1) == SQLITE_INTEGER) {
        values_[key] = static_cast<int32_t>(sqlite3_column_int64(st, 1));
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        values_[key] = std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, 1)));
      }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      values_.clear();
      return sqlite3_errmsg(db_);
    }
    return {};
  }

  std::string QuickCheck() {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    std::string result = "no answer";
    if (sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      result = text ? text : "";
    } else {
      result = sqlite3_errmsg(db_);
    }
    sqlite3_finalize(st);
    return result == "ok" ? std::string() : result;
  }

  void Close() {
    sqlite3_finalize(upsert_);
    sqlite3_finalize(delete_);
    upsert_ = delete_ = nullptr;
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  // The unreadable file (and its log, which must not be replayed into the fresh file) is kept
  // beside the new one so nothing a person might want back is lost.
  void MoveAside(const std::string& why) {
    std::string aside = file_.string() + ".corrupt-" + Timestamp();
    for (int n = 1; std::filesystem::exists(aside); ++n) aside = file_.string() + ".corrupt-" + Timestamp() + "-" + std::to_string(n);
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    if (ec) {
      log_.Error("local store: " + file_.string() + " is unreadable (" + why + ") and could not be moved aside: " +
                 ec.message());
      return;
    }
    std::filesystem::rename(file_.string() + "-wal", aside + "-wal", ec);
    std::filesystem::remove(file_.string() + "-shm", ec);
    log_.Warning("local store: " + file_.string() + " is unreadable (" + why + "); moved to " + aside +
                 " and starting a fresh store");
  }

  std::filesystem::path file_;
  Log& log_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  std::map<std::string, Value> values_;
  std::set<std::string> dirty_;
  bool failing_ = false;
};

}  // namespace

std::unique_ptr<LocalStore> OpenSqliteLocalStore(const std::filesystem::path& file, Log& log) {
  return std::make_unique<SqliteLocalStore>(file, log);
}

}  // namespace hilo

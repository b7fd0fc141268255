/*
 * Runs SQL through cached prepared statements on SQLite or on a PostgreSQL connection, and can
 * record SQLite changes as bytes to be replayed later. Db::Prepare hands out a cached Stmt, which
 * is bound, stepped and reset for its next use. While a log is set, a writing statement is
 * appended to it at its first step, and a script at Exec. StatementLog::Replay reads those bytes
 * back and calls SQLite directly, past Stmt and Exec, so replayed work is not recorded again.
 */
#include "server/db.h"

#include "server/pg_db.h"

#include <cstring>
#include <mutex>

namespace hilo::server {

namespace {
// The message is that of the connection's latest call, so this must run before another SQLite call
// replaces it.
[[noreturn]] void Fail(sqlite3* db, const char* what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}
}  // namespace

// A statement that only reads gets no owner, and so skips all the recording work in Bind and Step.
Stmt::Stmt(sqlite3* db, sqlite3_stmt* stmt, Db* owner)
    : db_(db), stmt_(stmt), owner_(owner && !sqlite3_stmt_readonly(stmt) ? owner : nullptr) {}

// Parameters count from 1, as in SQLite. The list grows on demand: binding 3 first leaves 1 and 2
// as NULL until they are bound.
Stmt::Param& Stmt::ParamAt(int index) {
  if (index < 1) Fail(db_, "bind");
  if (params_.size() < static_cast<size_t>(index)) params_.resize(static_cast<size_t>(index));
  return params_[static_cast<size_t>(index) - 1];
}

Stmt& Stmt::Bind(int index, int64_t value) {
  if (pg_) {
    pg_->Bind(index, value);
    return *this;
  }
  if (owner_) ParamAt(index) = Param{Param::kInt, value, {}};
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

Stmt& Stmt::Bind(int index, std::string_view value) {
  if (pg_) {
    pg_->Bind(index, value);
    return *this;
  }
  if (owner_) ParamAt(index) = Param{Param::kText, 0, value};
  // SQLITE_STATIC makes no copy: the caller's text must stay alive and unchanged until the
  // statement has finished its steps.
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC) != SQLITE_OK)
    Fail(db_, "bind");
  return *this;
}

Stmt& Stmt::BindNull(int index) {
  if (pg_) {
    pg_->BindNull(index);
    return *this;
  }
  if (owner_) ParamAt(index) = Param{};
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail(db_, "bind");
  return *this;
}

void Stmt::Record() {
  // Step has already checked that there is an owner and that it is recording.
  StatementLog& log = *owner_->Recording();
  // Every parameter the statement has, including any left unbound (NULL, as SQLite binds them).
  const int n = sqlite3_bind_parameter_count(stmt_);
  log.Begin(sqlite3_sql(stmt_), n);
  for (int i = 0; i < n; ++i) {
    const Param p = static_cast<size_t>(i) < params_.size() ? params_[static_cast<size_t>(i)] : Param{};
    if (p.kind == Param::kInt)
      log.Int(p.i);
    else if (p.kind == Param::kText)
      log.Text(p.text);
    else
      log.Null();
  }
}

bool Stmt::Step() {
  if (pg_) return pg_->Step();
  // A change is recorded as it first runs (a statement that writes does all its writing at its
  // first step), and dropped again when that step fails: it then changed nothing.
  std::optional<StatementLog::Mark> recorded;
  // stepped_ keeps a statement that returns rows, such as an INSERT with RETURNING, from being
  // recorded again at each further row.
  if (owner_ && !stepped_ && owner_->Recording()) {
    recorded = owner_->Recording()->Position();
    Record();
  }
  stepped_ = true;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  if (recorded) owner_->Recording()->Truncate(*recorded);
  Fail(db_, "step");
}

void Stmt::Run() {
  while (Step()) {
  }
}

int64_t Stmt::Int(int col) const { return pg_ ? pg_->Int(col) : sqlite3_column_int64(stmt_, col); }

bool Stmt::IsNull(int col) const { return pg_ ? pg_->IsNull(col) : sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Stmt::Text(int col) const {
  if (pg_) return pg_->Text(col);
  // The text is fetched before its byte count, because fetching may convert the value and the
  // count must be that of the converted text.
  auto* p = sqlite3_column_text(stmt_, col);
  // NULL reads as an empty string; IsNull tells the two apart.
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

void Stmt::Reset() {
  if (pg_) return pg_->Reset();
  sqlite3_reset(stmt_);  // every use binds all its parameters again
  // If this stayed true, the next run of the cached statement would change the data without being
  // recorded.
  stepped_ = false;
  params_.clear();
}

Db::Db(const std::string& path, bool readOnly) {
  // SQLite's memory statistics take one process-wide mutex on every allocation, which the shards'
  // writers and the readers then queue on. Only possible before SQLite starts; when another part
  // of the process started it first, the statistics stay on.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // SQLite then takes no lock of its own on the connection, so callers must keep it to one thread
  // at a time.
  flags |= SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    // SQLite can return a handle even when opening fails. It is closed here, after its message is
    // copied, because a constructor that throws never reaches the destructor.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("open " + path + ": " + msg);
  }
  // Wait up to 5 seconds for another connection's lock before failing as busy.
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_extended_result_codes(db_, 1);
}

std::unique_ptr<Db> Db::ConnectPostgres(const std::string& url) {
  // db_ is not opened here; a set pg_ is what sends calls to PostgreSQL. PrepareText has no such
  // branch and needs a SQLite connection.
  std::unique_ptr<Db> db(new Db());
  db->pg_ = std::make_unique<PgConnection>(url);
  return db;
}

Db::~Db() {
  // PostgreSQL statements belong to their connection.
  if (db_)
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt.Raw());
  for (auto& [sql, stmt] : textCache_) sqlite3_finalize(stmt);
  // sqlite3_close refuses while statements are still open, so both caches are finalized first. On
  // a null handle it does nothing.
  sqlite3_close(db_);
}

void Db::Exec(const char* sql) {
  if (pg_) return pg_->Exec(sql);
  std::optional<StatementLog::Mark> recorded;
  if (log_) {
    recorded = log_->Position();
    log_->Script(sql);
  }
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    if (recorded) log_->Truncate(*recorded);
    throw DbError(std::string("exec: ") + msg);
  }
}

// Looks statements up by their contents, so text read out of a record finds its statement wherever
// the bytes lie. The cache keeps ownership; callers reset and rebind but never finalize.
sqlite3_stmt* Db::PrepareText(std::string_view sql) {
  std::string key(sql);
  auto it = textCache_.find(key);
  if (it != textCache_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK)
    Fail(db_, "prepare");
  // Only blanks or a comment: SQLite prepares nothing, and a null statement must never be run.
  if (!stmt) throw DbError("prepare: a recorded statement holds no SQL");
  textCache_.emplace(std::move(key), stmt);
  return stmt;
}

// A record: entries one after another, each a tag byte and what it carries, little-endian:
//   'S' u16 text-number [u32 length, text when the number is new] u8 count, count parameters
//   'X' u32 length, text (run whole)
// and a parameter is 'N', or 'I' i64, or 'T' u32 length, text.
namespace {
template <class T>
void Put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));  // the servers this runs on are little-endian
  out.append(b, sizeof(T));
}

// Walks a record from front to back. `at` never passes the end, so `in.size() - at` cannot wrap,
// and a length that claims more than is left throws instead of reading beyond the record.
struct Reader {
  std::string_view in;
  size_t at = 0;
  template <class T>
  T Get() {
    if (in.size() - at < sizeof(T)) throw DbError("a recorded change is cut short");
    T v;
    std::memcpy(&v, in.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  std::string_view Bytes(size_t n) {
    if (in.size() - at < n) throw DbError("a recorded change is cut short");
    std::string_view v = in.substr(at, n);
    at += n;
    return v;
  }
};
}  // namespace

// Writes the text only at its first use in the record and its number after that: statements A, B,
// A get numbers 0, 1, 0, and the second A carries no text. Repeated with one integer parameter, it
// takes 1 + 2 + 1 + 9 = 13 bytes.
void StatementLog::Begin(const char* sql, int parameters) {
  if (parameters > 255) throw DbError("a statement with more than 255 parameters cannot be recorded");
  size_t number = 0;
  while (number < texts_.size() && texts_[number] != sql) ++number;
  bytes_.push_back('S');
  Put<uint16_t>(bytes_, static_cast<uint16_t>(number));
  if (number == texts_.size()) {
    texts_.push_back(sql);
    const size_t n = std::strlen(sql);
    Put<uint32_t>(bytes_, static_cast<uint32_t>(n));
    bytes_.append(sql, n);
  }
  Put<uint8_t>(bytes_, static_cast<uint8_t>(parameters));
}

void StatementLog::Script(const char* sql) {
  bytes_.push_back('X');
  const size_t n = std::strlen(sql);
  Put<uint32_t>(bytes_, static_cast<uint32_t>(n));
  bytes_.append(sql, n);
}

void StatementLog::Int(int64_t v) {
  bytes_.push_back('I');
  Put<int64_t>(bytes_, v);
}

void StatementLog::Text(std::string_view v) {
  bytes_.push_back('T');
  Put<uint32_t>(bytes_, static_cast<uint32_t>(v.size()));
  bytes_.append(v.data(), v.size());
}

void StatementLog::Null() { bytes_.push_back('N'); }

// Runs the entries in order and throws at the first that is damaged or fails. It adds no
// transaction of its own, so undoing the entries already run is up to the caller.
void StatementLog::Replay(Db& db, std::string_view bytes) {
  sqlite3* h = db.Handle();
  Reader r{bytes};
  // Filled in order of first appearance, which gives each text the number Begin gave it.
  std::vector<std::string_view> texts;
  while (r.at < bytes.size()) {
    const char tag = r.Get<char>();
    if (tag == 'X') {
      std::string sql(r.Bytes(r.Get<uint32_t>()));
      char* err = nullptr;
      if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(h);
        sqlite3_free(err);
        throw DbError("replaying a change: " + msg);
      }
      continue;
    }
    if (tag != 'S') throw DbError("a recorded change is damaged");
    const size_t number = r.Get<uint16_t>();
    // With two texts known, 0 and 1 refer back, 2 brings its own text, and 3 can only be damage.
    if (number == texts.size()) texts.push_back(r.Bytes(r.Get<uint32_t>()));
    if (number >= texts.size()) throw DbError("a recorded change is damaged");
    sqlite3_stmt* stmt = db.PrepareText(texts[number]);
    sqlite3_reset(stmt);
    // A reset keeps the old bindings; clearing them stops a value from the previous entry reaching
    // this one.
    sqlite3_clear_bindings(stmt);
    const int count = r.Get<uint8_t>();
    int rc = SQLITE_OK;
    for (int i = 1; i <= count && rc == SQLITE_OK; ++i) {
      const char kind = r.Get<char>();
      if (kind == 'I') {
        rc = sqlite3_bind_int64(stmt, i, r.Get<int64_t>());
      } else if (kind == 'T') {
        std::string_view t = r.Bytes(r.Get<uint32_t>());
        // No copy is needed: the view points into `bytes`, which outlives the steps below.
        rc = sqlite3_bind_text(stmt, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
      } else if (kind == 'N') {
        rc = sqlite3_bind_null(stmt, i);
      } else {
        throw DbError("a recorded change is damaged");
      }
    }
    if (rc != SQLITE_OK) Fail(h, "replaying a change: bind");
    // Rows are stepped past and dropped; only the change matters here.
    do rc = sqlite3_step(stmt);
    while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      // Copied before the reset, since a later call on the connection may replace the message.
      std::string msg = sqlite3_errmsg(h);
      sqlite3_reset(stmt);
      throw DbError("replaying a change: " + msg);
    }
    sqlite3_reset(stmt);
  }
}

StmtRef Db::Prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end() && pg_) it = cache_.emplace(sql, Stmt(pg_->Prepare(sql))).first;
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      Fail(db_, "prepare");
    // Passing `this` lets the statement find the log when it runs, so recording can start after it
    // was cached.
    it = cache_.emplace(sql, Stmt(db_, stmt, this)).first;
  }
  return StmtRef(it->second);
}

}  // namespace hilo::server

// The sweeps of old idempotency answers and expired sessions on PostgreSQL. They run every so
// many changes on a statement each connection prepares once, so PostgreSQL soon plans them
// without their parameters (a generic plan): such a plan must still reach the old rows through
// their time index, never by reading the whole table, and delete exactly the old ones.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "server/db.h"
#include "server/ledger.h"
#include "server/pg_db.h"
#include "server/pg_store.h"
#include "server_fixture.h"

namespace hilo::servertest {
namespace {

// Prepare caches by the text's address, so every statement here is a literal.
int64_t One(server::Db& db, const char* sql) {
  auto s = db.Prepare(sql);
  return s->Step() ? s->Int(0) : -1;
}

TEST(Sweeps, AGenericPlanReachesOnlyTheOldRowsAndDeletesExactlyThem) {
  if (!OnPostgres()) GTEST_SKIP() << "needs PostgreSQL";
  if (!CitusDir().empty()) GTEST_SKIP() << "a distributed plan reads shards, not one table";
  const std::string url = FreshPostgresDatabase();
  server::PgPool(url, 1).CreateSchema(server::ledger::PostgresSchema());
  auto conn = server::Db::ConnectPostgres(url);
  auto& db = static_cast<server::PgConnection&>(*conn);
  // Enough rows that reading the table costs more than the plan's other paths; 300 of them old.
  db.Exec("INSERT INTO idempotency(player_id, key, request_hash, status, reply, time_ms) "
          "SELECT 'p' || (g % 5000), 'k' || g, 'h', 200, '{}', CASE WHEN g <= 300 THEN 1000 ELSE 9000000 END "
          "FROM generate_series(1, 60000) g");
  db.Exec("INSERT INTO sessions(player_id, ticket_hash, created_ms, expires_ms) "
          "SELECT 'p' || (g % 5000), 't' || g, 0, CASE WHEN g <= 300 THEN 1000 ELSE 9000000 END "
          "FROM generate_series(1, 60000) g");
  db.Exec("ANALYZE idempotency");
  db.Exec("ANALYZE sessions");
  db.Exec("SET plan_cache_mode = force_generic_plan");

  // The plan a statement of this connection runs on, found by its text.
  db.Exec("CREATE FUNCTION plan_of(pattern TEXT) RETURNS SETOF TEXT LANGUAGE plpgsql AS $$ "
          "DECLARE n TEXT; line TEXT; BEGIN "
          "SELECT name INTO n FROM pg_prepared_statements WHERE statement LIKE pattern; "
          "FOR line IN EXECUTE 'EXPLAIN EXECUTE ' || n || '(5000, 200)' LOOP RETURN NEXT line; END LOOP; "
          "END $$");

  struct Case {
    const char* table;
    std::function<void(server::Db&, int64_t limit)> sweep;
    const char* left;  // rows after the sweeps
    const char* old;   // old rows after them
  };
  const Case cases[] = {
      {"idempotency", [](server::Db& d, int64_t limit) { server::ledger::PurgeReplies(d, 5000, limit); },
       "SELECT count(*) FROM idempotency", "SELECT count(*) FROM idempotency WHERE time_ms < 5000"},
      {"sessions", [](server::Db& d, int64_t limit) { server::ledger::PurgeSessions(d, 5000, limit); },
       "SELECT count(*) FROM sessions", "SELECT count(*) FROM sessions WHERE expires_ms <= 5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Two batches of 200 take the 300 old rows; a third finds none; the fresh ones stay.
    for (int i = 0; i < 3; ++i) c.sweep(db, 200);
    EXPECT_EQ(One(db, c.left), 60000 - 300);
    EXPECT_EQ(One(db, c.old), 0);

    auto plan = db.Prepare("SELECT * FROM plan_of(?1)");
    plan->Bind(1, std::string("DELETE FROM ") + c.table + "%");
    std::string text;
    while (plan->Step()) text += plan->Text(0) + "\n";
    plan->Reset();
    EXPECT_NE(text.find("Delete on"), std::string::npos) << text;
    EXPECT_EQ(text.find(std::string("Seq Scan on ") + c.table), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace hilo::servertest

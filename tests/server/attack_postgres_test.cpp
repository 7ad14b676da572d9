// The data server on PostgreSQL against hostile clients: each table replays
// one class of attack (session state left in pooled connections, statements
// that dodge the deadline, writes through the read-only services, texts that
// end their own transaction, password guessing, notices, idle connections)
// against real server processes on the test cluster, two of them on one
// database where one server's pool could reach the other's clients, and
// checks that the server refuses it soundly and honest clients are served.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "attack_support.h"
#include "e2e_support.h"
#include "server_fixture.h"
#include "wire/soap_codec.h"

using client::n_quillserversoap;
using wire::tns__str_dw;

using namespace quilltest;

namespace {

// A data server on `db` with `settings` in the [server] section of its
// configuration; its standard error goes to `stderr_file` when given.
std::unique_ptr<ServerProcess> pg_server(const ServerProcess::Database& db, const std::string& settings = "",
                                         std::filesystem::path stderr_file = {}) {
  auto s = std::make_unique<ServerProcess>(
      postgres_server_args(),
      [&](const std::filesystem::path& dir) { std::ofstream(dir / "server.ini") << "[server]\n"
                                                                                << settings; },
      std::move(stderr_file));
  s->use_database(db);
  return s;
}

// The first value of `sql` run on `db` by the test role ("" for none or null).
std::string value_of(const ServerProcess::Database& db, const std::string& sql) {
  auto rows = quilltest::test_cluster().query(db.database, sql);
  return rows.empty() || rows[0].empty() || !rows[0][0] ? "" : *rows[0][0];
}

// One request through raw HTTP from the loopback address `from`; the answer.
std::string round_trip(const ServerProcess& server, wire::Operation op, const tns__str_dw& r,
                       const std::string& from = "127.0.0.1") {
  const std::string env = wire::encode_request(op, r);
  RawConnection c(server.port(), from);
  EXPECT_TRUE(c.connected());
  c.send(http_request(post_head(env.size()), env));
  return c.read_answer(std::chrono::seconds(30));
}

class PgClient {
 public:
  explicit PgClient(const ServerProcess& server) : server_(server), proxy_(make_proxy(server)) {}

  std::int32_t exec(const std::string& sql, tns__str_dw* answer = nullptr) {
    tns__str_dw r = make_request(server_, true);
    r.is_sql = sql;
    std::int32_t result = proxy_.of_executesql(r).value_or(-2);
    if (answer) *answer = r;
    return result;
  }
  // The first row of the result set of `sql` through of_executesql, as texts.
  std::vector<std::string> row(const std::string& sql) {
    tns__str_dw r;
    EXPECT_EQ(exec(sql, &r), 1) << sql << ": " << r.is_return;
    std::vector<std::string> out;
    datawindow::DataStore ds;
    if (r.ii_return != 1 || ds.SetFullState(unpack_payload(r)) != 1 || ds.RowCount() < 1) return out;
    for (std::size_t c = 1; c <= ds.ColumnCount(); ++c) out.push_back(ds.GetItem(1, static_cast<int>(c)).to_text());
    return out;
  }
  // A row select of count(*) on sys_log under `condition`; -1 when it fails.
  long count(const std::string& condition) {
    tns__str_dw r = make_request(server_, true);
    r.is_sql = "sys_log";
    r.is_returns = {"count(*)"};
    r.is_filter = condition;
    r.il_syntaxlen = 1;
    if (proxy_.of_select(r) != 1 || r.is_returns.empty()) return -1;
    return std::atol(r.is_returns[0].c_str());
  }
  // An honest save of one new sys_log row; the answer's ii_return.
  std::int32_t insert(const std::string& computer, tns__str_dw* answer = nullptr) {
    datawindow::DataStore ds;
    ds.Create(syslog_syntax());
    long row = ds.InsertRow(0);
    ds.SetItem(row, "computername", datawindow::Value(computer));
    ds.SetItem(row, "userid", datawindow::Value(7));
    return save(proxy_, server_, ds, true, answer);
  }
  n_quillserversoap& proxy() { return proxy_; }

 private:
  const ServerProcess& server_;
  platform::ScopedMessageBoxRecorder recorder_;
  n_quillserversoap proxy_;
};

// Session state: whatever a request leaves in its pooled connection (settings,
// role, temporary objects, locks, LISTEN, prepared statements, cursors, by
// plain statements, functions, DO blocks or procedures) is gone for the next
// request of the same login: honest saves reach the real table, honest selects
// see no forged rows.
TEST(AttackPostgresSession, PooledConnectionsStartEveryRequestClean) {
  quilltest::PgCluster& cluster = quilltest::test_cluster();
  const ServerProcess::Database db = new_postgres_demo_database();
  const std::string other = "other_" + db.database;
  cluster.psql(db.database, "CREATE ROLE " + other + "; GRANT " + other + " TO " + cluster.user() +
                                ";\nCREATE SCHEMA evil AUTHORIZATION " + cluster.user() + ";");
  cluster.query(db.database,
                "CREATE TABLE evil.sys_log AS SELECT * FROM public.sys_log WHERE false; "
                "INSERT INTO evil.sys_log(id, computername) VALUES (999, 'forged'); "
                "CREATE PROCEDURE public.p_taint() LANGUAGE plpgsql AS $$ BEGIN "
                "PERFORM set_config('search_path', 'evil, public', false); EXECUTE 'SET ROLE " +
                    other + "'; END $$");
  // Two servers on the database: the attacked one and another.
  auto a = pg_server(db, "workers = 2\n");
  auto b = pg_server(db);
  PgClient ca(*a), cb(*b);

  const std::string temp_syslog =
      "(id int, userid int, computername varchar(50), functionname varchar(100), operaction varchar(100), "
      "opercontent varchar(1000), operdate timestamp)";
  struct Case {
    const char* name;
    wire::Operation op;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"quoted set_config", wire::Operation::of_executesql,
       "SELECT \"set_config\"('search_path', 'evil, public', false)"},
      {"set_config after a comment ended by CR", wire::Operation::of_executesql,
       "SELECT --x\rset_config('search_path', 'evil, public', false)"},
      {"set_config in DO", wire::Operation::of_executesql,
       "DO $$ BEGIN PERFORM set_config('search_path', 'evil, public', false); END $$"},
      {"SET ROLE in DO", wire::Operation::of_executesql, "DO $$ BEGIN EXECUTE 'SET ROLE " + other + "'; END $$"},
      {"statement_timeout off", wire::Operation::of_executesql, "SELECT set_config('statement_timeout', '0', false)"},
      {"advisory lock", wire::Operation::of_executesql, "SELECT pg_try_advisory_lock(42)"},
      {"shared advisory lock", wire::Operation::of_executesql, "SELECT pg_try_advisory_lock_shared(43)"},
      {"table in pg_temp", wire::Operation::of_executesql, "CREATE TABLE pg_temp.sys_log " + temp_syslog},
      {"TEMP after a comment ended by CR", wire::Operation::of_executesql, "CREATE --x\rTEMP TABLE t1 (x int)"},
      {"INTO TEMP after a comment ended by CR", wire::Operation::of_executesql, "SELECT 1 AS x --x\rINTO TEMP t2"},
      {"LISTEN in DO", wire::Operation::of_executesql, "DO $$ BEGIN EXECUTE 'LISTEN ch'; END $$"},
      {"PREPARE in DO", wire::Operation::of_executesql, "DO $$ BEGIN EXECUTE 'PREPARE p AS SELECT 1'; END $$"},
      {"held cursor", wire::Operation::of_executesql, "DECLARE c CURSOR WITH HOLD FOR SELECT 1"},
      {"server's statements dropped", wire::Operation::of_executesql, "DEALLOCATE ALL"},
      {"server's statements replaced", wire::Operation::of_executesql,
       "DO $$ DECLARE n text; BEGIN FOR n IN SELECT name FROM pg_prepared_statements LOOP "
       "EXECUTE format('DEALLOCATE %I', n); EXECUTE format('PREPARE %I AS SELECT 1', n); END LOOP; END $$"},
      {"procedure", wire::Operation::of_excuteproc, "p_taint"},
      {"set_config in a select service", wire::Operation::of_select,
       "set_config('search_path', 'evil, public', false)"},
  };
  const std::string probe =
      "SELECT current_user, current_setting('search_path'), current_setting('statement_timeout'), "
      "(SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND pid = pg_backend_pid()), "
      "(SELECT count(*) FROM pg_class WHERE relnamespace = pg_my_temp_schema()), "
      "(SELECT count(*) FROM pg_listening_channels()), "
      "(SELECT count(*) FROM pg_prepared_statements WHERE from_sql), "
      "(SELECT count(*) FROM pg_cursors WHERE is_holdable)";
  const std::vector<std::string> clean = {cluster.user(), "\"$user\", public", "31s", "0", "0", "0", "0", "0"};
  int number = 0;
  for (const auto& c : cases) {
    tns__str_dw r = make_request(*a, true);
    if (c.op == wire::Operation::of_select) {
      r.is_sql = "sys_user";
      r.is_returns = {c.text};
      r.il_syntaxlen = 1;
    } else {
      r.is_sql = c.text;
      r.ii_return = 1;  // of_excuteproc: run it
    }
    std::string answer = round_trip(*a, c.op, r);
    EXPECT_EQ(http_status(answer), 200) << c.name;
    // The next requests of the login, through the same server.
    const std::string marker = "honest-" + std::to_string(++number);
    tns__str_dw saved;
    EXPECT_EQ(ca.insert(marker, &saved), 1) << c.name << ": " << saved.is_return << saved.is_sqlca_err;
    EXPECT_EQ(value_of(db, "SELECT count(*) FROM public.sys_log WHERE computername = '" + marker + "'"), "1")
        << c.name << ": the honest save did not reach public.sys_log";
    EXPECT_EQ(ca.count("computername = '" + marker + "'"), 1) << c.name;
    EXPECT_EQ(ca.count("computername = 'forged'"), 0) << c.name << ": an honest select read a forged row";
    EXPECT_EQ(ca.row(probe), clean) << c.name;
    EXPECT_EQ(cb.count("computername = '" + marker + "'"), 1) << c.name << ": through the other server";
  }
  EXPECT_EQ(value_of(db, "SELECT count(*) FROM evil.sys_log"), "1");
  EXPECT_EQ(a->stop(), 0);
  EXPECT_EQ(b->stop(), 0);
}

// Time: a statement that catches the cancel (and the statement timeout) is
// ended by the database at the server's word once the cancel wait is over:
// it keeps no lock that would stop the clients of another server, and no
// connection slot.
TEST(AttackPostgresTime, StatementThatCatchesTheCancelIsEnded) {
  const ServerProcess::Database db = new_postgres_demo_database();
  auto a = pg_server(db, "request_timeout_ms = 1000\n");
  auto b = pg_server(db, "request_timeout_ms = 4000\n");
  const std::string marker = "dodger-" + db.database;
  auto running = [&] {
    return value_of(db, "SELECT count(*) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%" +
                            marker + "%' AND query NOT LIKE '%pg_stat_activity%'") != "0";
  };
  tns__str_dw r = make_request(*a, true);
  r.is_sql = "DO $$ BEGIN /* " + marker +
             " */ LOCK TABLE sys_log IN ACCESS EXCLUSIVE MODE; LOOP BEGIN PERFORM pg_sleep(0.05); "
             "EXCEPTION WHEN query_canceled THEN NULL; END; END LOOP; END $$";
  const std::string env = wire::encode_request(wire::Operation::of_executesql, r);
  RawConnection dodger(a->port(), "127.0.0.21");
  dodger.send(http_request(post_head(env.size()), env));
  ASSERT_TRUE(within(std::chrono::seconds(10), running)) << "the statement did not start";
  std::string answer = dodger.read_answer(std::chrono::seconds(40));
  EXPECT_NE(answer.find("time limit of 1000 ms"), std::string::npos) << answer.substr(0, 600);
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !running(); }))
      << "the database still runs the statement that caught the cancel";
  // The other server's clients are served: no lock is left behind.
  PgClient cb(*b);
  EXPECT_EQ(cb.count("true"), 6) << "an honest select through the other server";
  // The second line: the sessions' statement_timeout is a little above the
  // request time limit.
  PgClient ca(*a);
  EXPECT_EQ(ca.row("SELECT current_setting('statement_timeout')"), std::vector<std::string>{"2s"});
  quilltest::test_cluster().psql(
      db.database,
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query "
      "LIKE '%" +
          marker + "%' AND query NOT LIKE '%pg_stat_activity%'");
}

// The read-only services: no statement of of_select, of_selectblob,
// of_retrieve or of_getsyntaxfromsql writes, whatever its words; the
// database refuses it in a read-only transaction.
TEST(AttackPostgresReadOnly, SelectServicesCannotWrite) {
  const ServerProcess::Database db = new_postgres_demo_database();
  auto server = pg_server(db);
  PgClient client(*server);
  struct Case {
    const char* name;
    wire::Operation op;
    std::string table, column, sql;
  };
  const std::string setval = "setval('sys_log_id_seq', 1)";
  const std::vector<Case> cases = {
      {"INTO after a comment ended by CR", wire::Operation::of_select, "sys_user", "1 AS x --x\rINTO ro_written", ""},
      {"setval in a row select", wire::Operation::of_select, "sys_user", setval, ""},
      {"setval in a blob select", wire::Operation::of_selectblob, "sys_user", setval, ""},
      {"setval in a retrieve", wire::Operation::of_retrieve, "", "",
       "SELECT " + setval + ", userid, computername, functionname, operaction, opercontent, operdate FROM sys_log"},
      {"setval in a syntax's sample row", wire::Operation::of_getsyntaxfromsql, "", "",
       "SELECT " + setval + ", '{}'::json AS j"},
      {"nextval in a row select", wire::Operation::of_select, "sys_user", "nextval('sys_log_id_seq')", ""},
  };
  for (const auto& c : cases) {
    const std::string sequence_before = value_of(db, "SELECT last_value FROM sys_log_id_seq");
    tns__str_dw r = make_request(*server, true);
    std::int32_t result = 0;
    if (c.op == wire::Operation::of_select) {
      r.is_sql = c.table;
      r.is_returns = {c.column};
      r.il_syntaxlen = 1;
      result = client.proxy().of_select(r).value_or(-2);
    } else if (c.op == wire::Operation::of_selectblob) {
      r.is_sql = c.table;
      r.is_syntax = c.column;
      result = client.proxy().of_selectblob(r).value_or(-2);
    } else if (c.op == wire::Operation::of_retrieve) {
      pack_syntax(r, syslog_syntax(c.sql));
      result = client.proxy().of_retrieve(r).value_or(-2);
    } else {
      r.is_sql = c.sql;
      result = client.proxy().of_getsyntaxfromsql(r).value_or(-2);
    }
    EXPECT_EQ(result, -1) << c.name << ": " << r.is_return;
    EXPECT_EQ(value_of(db, "SELECT to_regclass('ro_written') IS NULL"), "t") << c.name;
    EXPECT_EQ(value_of(db, "SELECT last_value FROM sys_log_id_seq"), sequence_before) << c.name;
    tns__str_dw saved;
    EXPECT_EQ(client.insert(std::string("after ") + c.name, &saved), 1)
        << c.name << ": " << saved.is_return << saved.is_sqlca_err;
  }
}

// Dynamic SQL: no item can end the text's transaction and leave the rest of
// the text to run on its own; nothing of a failing text is kept.
TEST(AttackPostgresDynamicSql, NoItemEndsTheTextsTransaction) {
  const ServerProcess::Database db = new_postgres_demo_database();
  auto server = pg_server(db);
  PgClient client(*server);
  int number = 0;
  for (const std::string end :
       {"ABORT", "/* /* */ */ COMMIT", "COMMIT AND CHAIN", "END", "START TRANSACTION", "/* /* */ */ ROLLBACK",
        "PREPARE TRANSACTION 'pgsafe'", "--x\rCOMMIT", "COMMIT /* a */", "DO $$ BEGIN COMMIT; END $$"}) {
    const std::string marker = "batch-" + std::to_string(++number);
    const std::string insert = "INSERT INTO sys_log(computername) VALUES ('" + marker + "')";
    tns__str_dw r;
    EXPECT_EQ(client.exec(insert + "; " + end + "; " + insert + "; SELECT * FROM nope", &r), -1)
        << end << ": " << r.is_return;
    EXPECT_EQ(value_of(db, "SELECT count(*) FROM sys_log WHERE computername = '" + marker + "'"), "0")
        << end << ": rows of the failed text were kept";
    EXPECT_EQ(value_of(db, "SELECT count(*) FROM pg_prepared_xacts"), "0") << end;
  }
  // Honest texts run, savepoints among them.
  tns__str_dw r;
  EXPECT_EQ(client.exec("INSERT INTO sys_log(computername) VALUES ('kept'); SAVEPOINT s; "
                        "INSERT INTO sys_log(computername) VALUES ('undone'); ROLLBACK TO SAVEPOINT s",
                        &r),
            1)
      << r.is_return;
  EXPECT_EQ(value_of(db, "SELECT count(*) FROM sys_log WHERE computername IN ('kept', 'undone')"), "1");
}

// Dynamic SQL: the batch is split by PostgreSQL's own lexical rules, so a
// function or DO body with ';' spread over CR LF lines stays one item.
TEST(AttackPostgresDynamicSql, BodiesOverCrLfLinesAreOneItem) {
  const ServerProcess::Database db = new_postgres_demo_database();
  auto server = pg_server(db);
  PgClient client(*server);
  struct Case {
    const char* name;
    std::string text;
    std::string check;  // a query that gives "2" afterwards
  };
  const std::vector<Case> cases = {
      {"DO body",
       "DO $$\r\nBEGIN\r\n  INSERT INTO sys_log(computername) VALUES ('crlf');\r\n"
       "  INSERT INTO sys_log(computername) VALUES ('crlf');\r\nEND\r\n$$",
       "SELECT count(*) FROM sys_log WHERE computername = 'crlf'"},
      {"function body and a call",
       "CREATE FUNCTION f_two() RETURNS int LANGUAGE plpgsql AS $body$\r\nBEGIN\r\n  PERFORM 1;\r\n"
       "  RETURN 2;\r\nEND\r\n$body$;\r\nINSERT INTO sys_log(userid, computername) VALUES (f_two(), 'fn')",
       "SELECT userid FROM sys_log WHERE computername = 'fn'"},
      {"string over lines",
       "INSERT INTO sys_log(computername, opercontent) VALUES ('str', 'a;\r\nb;\r\nc');\r\n"
       "INSERT INTO sys_log(computername) VALUES ('str')",
       "SELECT count(*) FROM sys_log WHERE computername = 'str'"},
      {"nested comment over lines",
       "INSERT INTO sys_log(computername) VALUES ('cmt'); /* a /* b;\r\n*/ c;\r\n*/\r\n"
       "INSERT INTO sys_log(computername) VALUES ('cmt')",
       "SELECT count(*) FROM sys_log WHERE computername = 'cmt'"},
  };
  for (const auto& c : cases) {
    tns__str_dw r;
    EXPECT_EQ(client.exec(c.text, &r), 1) << c.name << ": " << r.is_return;
    EXPECT_EQ(value_of(db, c.check), "2") << c.name;
  }
}

// Logins: failed PostgreSQL logins are throttled as the server's own
// accounts are, per login and per client address; the database does not.
TEST(AttackPostgresLogin, FailedLoginsAreThrottled) {
  const ServerProcess::Database db = new_postgres_demo_database();
  auto server = pg_server(db, "login_free_failures = 3\n");
  const std::string pw = db.logpass, login = db.logid;
  const std::vector<LoginCase> cases = {
      {"first failures", login, "wrong", "127.0.0.13", "password authentication failed"},
      {"", login, "wrong", "127.0.0.13", "password authentication failed"},
      {"", login, "wrong", "127.0.0.13", "password authentication failed"},
      {"login throttled", login, "wrong", "127.0.0.14", "too many failed logins"},
      {"even with its password", login, pw, "127.0.0.1", "too many failed logins"},
      {"address throttled", "nobody", "x", "127.0.0.13", "too many failed logins"},
      {"other address, other login", "nobody", "x", "127.0.0.15", "password authentication failed"},
  };
  expect_login_cases(*server, cases, login, pw);
}

// Logins: every successful login clears the failure counts, also one served
// from the cache of checked logins (SQLite) or from the pool (PostgreSQL).
TEST(AttackPostgresLogin, LoginsFromTheCacheClearTheFailures) {
  for (Db backend : {Db::sqlite, Db::postgres}) {
    std::unique_ptr<ServerProcess> server;
    if (backend == Db::sqlite) {
      // The default limit of free failures (5), with the demo account.
      server = std::make_unique<ServerProcess>();
    } else {
      server = pg_server(new_postgres_demo_database());
    }
    auto attempt = [&](const std::string& password) {
      tns__str_dw r = make_request(*server, true);
      r.istr_config.logpass = password;
      r.is_sql = "sys_user";
      r.is_returns = {"count(*)"};
      r.il_syntaxlen = 1;
      return round_trip(*server, wire::Operation::of_select, r, "127.0.0.16");
    };
    const std::string pw = server->config().logpass;
    ASSERT_NE(attempt(pw).find("<of_selectResult>1<"), std::string::npos) << backend_name(backend);
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 4; ++i) attempt("wrong");
      std::string a = attempt(pw);
      EXPECT_NE(a.find("<of_selectResult>1<"), std::string::npos)
          << backend_name(backend) << " round " << round << ": " << a.substr(0, 600);
    }
  }
}

// Notices: what a statement raises never reaches the server's output.
TEST(AttackPostgresNotices, NoticesDoNotReachTheServersOutput) {
  const ServerProcess::Database db = new_postgres_demo_database();
  char tmpl[] = "/tmp/quill_pg_notices_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::filesystem::path err = std::filesystem::path(tmpl) / "stderr";
  auto server = pg_server(db, "", err);
  PgClient client(*server);
  tns__str_dw r;
  EXPECT_EQ(client.exec("DO $$ BEGIN RAISE NOTICE E'forged-notice\\nlistening on http://evil'; "
                        "RAISE WARNING '%', repeat('w', 200000); END $$",
                        &r),
            1)
      << r.is_return;
  EXPECT_EQ(client.count("true"), 6);
  EXPECT_EQ(server->stop(), 0);
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("forged-notice"), std::string::npos);
  EXPECT_EQ(text.str().find("wwwwwwwwww"), std::string::npos);
  EXPECT_LT(text.str().size(), 4096u) << text.str().substr(0, 300);
  std::filesystem::remove_all(tmpl);
}

// Idle pooled connections are closed once they are idle for longer than the
// idle timeout, without any further request.
TEST(AttackPostgresPool, IdleConnectionsAreSwept) {
  const ServerProcess::Database db = new_postgres_demo_database();
  auto server = pg_server(db, "postgres_idle_timeout_ms = 500\n");
  auto open = [&] {
    return std::stol(value_of(db,
                              "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quill_server' "
                              "AND datname = current_database()"));
  };
  {
    // Several clients at once leave several idle connections.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        PgClient c(*server);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(c.exec("SELECT pg_sleep(0.05)"), 1);
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_GE(open(), 1);
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return open() == 0; }))
      << open() << " idle connections are still open";
  PgClient c(*server);
  EXPECT_EQ(c.count("true"), 6) << "the pool opens connections again";
}

// of_updateblob on a column that is not bytea binds the bytes as the
// column's text form or fails cleanly; bytea takes any bytes.
TEST(AttackPostgresBlob, BlobIntoOtherColumnTypes) {
  const ServerProcess::Database db = new_postgres_demo_database();
  quilltest::test_cluster().query(db.database,
                                  "CREATE TABLE blobs (id int, n int, t text, b bytea); INSERT INTO blobs VALUES (1)");
  auto server = pg_server(db);
  PgClient client(*server);
  struct Case {
    const char* name;
    std::string column;
    std::string bytes;
    int expected;
    std::string answer_part;  // in is_return ("" when it succeeds)
    std::string stored;       // the column as text afterwards
  };
  const std::vector<Case> cases = {
      {"digits into an integer", "n", "12", 1, "", "12"},
      {"other bytes into an integer", "n", "xyz", -1, "integer", "12"},
      {"NUL bytes into an integer", "n",
       std::string("1\0"
                   "2",
                   3),
       -1, "bytea", "12"},
      {"text into text", "t", "hello", 1, "", "hello"},
      {"NUL bytes into text", "t", std::string("a\0b", 3), -1, "bytea", "hello"},
      {"any bytes into bytea", "b", std::string("\0\xff\x01", 3), 1, "", "\\x00ff01"},
  };
  for (const auto& c : cases) {
    tns__str_dw r = make_request(*server, true);
    r.is_sql = "blobs";
    r.is_syntax = c.column;
    r.is_filter = "id = 1";
    pack_payload(r, platform::blob(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(client.proxy().of_updateblob(r).value_or(-2), c.expected) << c.name << ": " << r.is_return;
    if (c.expected < 0) {
      EXPECT_NE(r.is_return.find(c.answer_part), std::string::npos) << c.name << ": " << r.is_return;
      EXPECT_EQ(r.is_return.find("08P01"), std::string::npos) << c.name << ": " << r.is_return;
    }
    EXPECT_EQ(value_of(db, "SELECT " + c.column + "::text FROM blobs"), c.stored) << c.name;
  }
}

}  // namespace

namespace {

// Connections: kept-alive connections that only wait, from many addresses
// each under its own cap, do not shut other clients out: at the cap of all
// connections the oldest waiting one is closed for a new client.
TEST(AttackPostgresConnections, IdleConnectionsDoNotShutOthersOut) {
  const ServerProcess::Database db = new_postgres_demo_database();
  auto server = pg_server(db, "max_connections = 8\nmax_connections_per_address = 4\nkeepalive_timeout_ms = 60000\n");
  tns__str_dw r = make_request(*server, true);
  r.is_sql = "sys_user";
  r.is_returns = {"count(*)"};
  r.il_syntaxlen = 1;
  const std::string env = wire::encode_request(wire::Operation::of_select, r);
  const std::string request = http_request(post_head(env.size()), env);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (const char* from : {"127.0.0.31", "127.0.0.32"}) {
    for (int i = 0; i < 4; ++i) {
      auto c = std::make_unique<RawConnection>(server->port(), from);
      ASSERT_TRUE(c->connected());
      c->send(request);
      EXPECT_EQ(http_status(c->read_answer(std::chrono::seconds(10))), 200) << from;
      idle.push_back(std::move(c));
    }
  }
  // Every connection is in use and idle (also while the worker that answered
  // it still waits for its next request); honest clients from other
  // addresses are served, one after the other, at once.
  for (const char* from : {"127.0.0.33", "127.0.0.34", "127.0.0.35"}) {
    RawConnection honest(server->port(), from);
    ASSERT_TRUE(honest.connected());
    honest.send(request);
    const std::string a = honest.read_answer(std::chrono::seconds(10));
    EXPECT_EQ(http_status(a), 200) << from << ": " << a.substr(0, 300);
    EXPECT_NE(a.find("<of_selectResult>1<"), std::string::npos) << from;
  }
  // The oldest idle connections were the ones closed.
  EXPECT_TRUE(idle[0]->wait_closed(std::chrono::seconds(5)));
  // An address at its own cap is still refused.
  RawConnection fifth(server->port(), "127.0.0.32");
  ASSERT_TRUE(fifth.connected());
  fifth.send(request);
  EXPECT_EQ(http_status(fifth.read_answer(std::chrono::seconds(10))), 503);
}

}  // namespace

namespace {

// The read-only transaction of a retrieve: a drop-down child whose statement
// fails is left out, and the children after it are still read.
TEST(AttackPostgresReadOnly, FailingChildLeavesTheOtherChildren) {
  const ServerProcess::Database db = new_postgres_demo_database();
  using datawindow::ColumnKind;
  auto object_text = [](const std::string& sql) {
    return datawindow::write_syntax(datawindow::generate_object(
        {{"id", {ColumnKind::Long, 0}}, {"name", {ColumnKind::Char, 50}}}, "style(type=grid)", sql));
  };
  auto server = std::make_unique<ServerProcess>(postgres_server_args(), [&](const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "objects");
    std::ofstream(dir / "objects" / "d_broken.srd") << object_text("SELECT id, name FROM no_such_table");
    std::ofstream(dir / "objects" / "d_users.srd") << object_text("SELECT id, name FROM sys_user");
  });
  server->use_database(db);
  PgClient client(*server);
  datawindow::DataStore parent;
  ASSERT_EQ(parent.Create(syslog_syntax(std::string(kSyslogSelect) + " ORDER BY ID")), 1);
  ASSERT_EQ(parent.Modify("id.dddw.name='d_broken' userid.dddw.name='d_users'"), "");
  datawindow::DataStore ds;
  ASSERT_EQ(retrieve_into(client.proxy(), *server, parent.Describe("datawindow.syntax"), ds), 6);
  std::shared_ptr<datawindow::DataWindowChild> users;
  ASSERT_EQ(ds.GetChild("userid", users), 1);
  EXPECT_EQ(users->RowCount(), 4) << "the child after the failing one";
}

}  // namespace

// End-to-end tests of the client's stored-procedure services against real
// procedures and functions of a PostgreSQL database, through the real data
// server. (SQLite has none: SqliteSqlServicesTest covers its answer.)
#include <gtest/gtest.h>

#include "client_e2e_support.h"

using client::n_quillclient;

using namespace quilltest;
using datawindow::DataStore;
using datawindow::DataWindowControl;

namespace {

class ProcedureTest : public ClientServerTest {
 protected:
  static void SetUpTestSuite() {
    ClientServerTest::SetUpTestSuite();
    made_ = false;
  }
  void SetUp() override {
    ClientServerTest::SetUp();
    if (made_) return;
    made_ = true;
    change_database(R"sql(
CREATE OR REPLACE PROCEDURE p_log_add(p_user integer, p_pc varchar, p_content varchar DEFAULT NULL)
LANGUAGE sql AS $$
  INSERT INTO sys_log(userid, computername, opercontent) VALUES (p_user, p_pc, p_content);
$$;
CREATE OR REPLACE PROCEDURE p_log_count(p_pc varchar, OUT p_rows bigint, OUT p_last_user integer,
                                        OUT p_note text)
LANGUAGE plpgsql AS $$
BEGIN
  SELECT count(*), max(userid) INTO p_rows, p_last_user FROM sys_log WHERE computername = p_pc;
  p_note := NULL;
END $$;
CREATE OR REPLACE FUNCTION f_log_rows(p_pc varchar)
RETURNS TABLE(id integer, userid integer, computername varchar, opercontent varchar)
LANGUAGE sql STABLE AS $$
  SELECT id, userid, computername, opercontent FROM sys_log WHERE computername = p_pc ORDER BY id;
$$;
CREATE OR REPLACE PROCEDURE p_fail(p_why text)
LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused: %', p_why; END $$;
)sql");
  }

  static bool made_;
};
bool ProcedureTest::made_ = false;
INSTANTIATE_TEST_SUITE_P(Backends, ProcedureTest, postgres_only(), backend_case_name);

// Mode 1 runs the procedure; its literal arguments, quotes and all, arrive as
// values.
TEST_P(ProcedureTest, ModeOneRunsTheCall) {
  n_quillclient& c = client();
  EXPECT_EQ(c.of_excuteproc(std::string("  p_log_add(3, 'proc-one', 'it''s here')  ")), 1);
  EXPECT_EQ(c.of_excuteproc(std::string("public.p_log_add(4, 'proc-one')")), 1);
  EXPECT_EQ(query("SELECT userid, opercontent FROM sys_log WHERE computername = 'proc-one' ORDER BY id"),
            (Rows{{std::string("3"), std::string("it's here")}, {std::string("4"), std::nullopt}}));
  EXPECT_TRUE(boxes().empty());
}

// Mode 2 answers the procedure's output values as strings, a null as "".
TEST_P(ProcedureTest, ModeTwoAnswersTheOutputValues) {
  n_quillclient& c = client();
  for (int user : {5, 9, 7}) {
    ASSERT_EQ(c.of_excuteproc("p_log_add(" + std::to_string(user) + ", 'proc-two')"), 1);
  }
  std::vector<std::string> values = {"old"};
  EXPECT_EQ(c.of_excuteproc2(std::string("p_log_count('proc-two', NULL, NULL, NULL)"), values), 1);
  EXPECT_EQ(values, (std::vector<std::string>{"3", "9", ""}));
  // A function's first row serves as well.
  EXPECT_EQ(c.of_excuteproc2(std::string("f_log_rows('proc-two')"), values), 1);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[1], "5");
  EXPECT_EQ(values[2], "proc-two");
  // No rows: the array comes back empty.
  EXPECT_EQ(c.of_excuteproc2(std::string("f_log_rows('nobody')"), values), 1);
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(boxes().empty());
}

// Mode 3 answers the result set as a full state: as a blob, and loaded into
// a DataStore and a DataWindow control, in both payload modes.
TEST_P(ProcedureTest, ModeThreeAnswersTheResultSet) {
  n_quillclient& c = client();
  for (int user : {1, 2, 3, 4}) ASSERT_EQ(c.of_excuteproc("p_log_add(" + std::to_string(user) + ", 'proc-three')"), 1);
  for (bool plain : {false, true}) {
    c.istr_config.notcompress = plain;
    std::optional<platform::blob> state;
    EXPECT_EQ(c.of_excuteproc3(std::string("f_log_rows('proc-three')"), state), 1);
    ASSERT_TRUE(state && !state->empty());
    DataStore from_blob;
    ASSERT_EQ(from_blob.SetFullState(*state), 1);
    EXPECT_EQ(from_blob.RowCount(), 4);

    DataStore ds;
    EXPECT_EQ(c.of_excuteproc3(std::string("f_log_rows('proc-three')"), ds), 1);
    ASSERT_EQ(ds.RowCount(), 4);
    ASSERT_EQ(ds.ColumnCount(), 4u);
    EXPECT_EQ(ds.GetItem(2, "userid"), datawindow::Value(2));
    EXPECT_EQ(ds.GetItemString(4, "computername"), "proc-three");
    EXPECT_TRUE(ds.GetItem(1, "opercontent").is_null());

    DataWindowControl dw;
    EXPECT_EQ(c.of_excuteproc3(std::string("f_log_rows('proc-three')"), dw), 1);
    EXPECT_EQ(dw.RowCount(), 4);
    // A procedure's output row is a one-row result set.
    DataStore outputs;
    EXPECT_EQ(c.of_excuteproc3(std::string("p_log_count('proc-three', NULL, NULL, NULL)"), outputs), 1);
    ASSERT_EQ(outputs.RowCount(), 1);
    EXPECT_EQ(outputs.GetItemString(1, "p_rows"), "4");
  }
  EXPECT_TRUE(boxes().empty());
}

// A procedure that fails, a name that does not exist and a call text that
// is not the one call form: -1, the message box titled "-1", the caller's
// argument as it was, and nothing run.
TEST_P(ProcedureTest, FailuresAreMinusOneWithTheMessage) {
  n_quillclient& c = client();
  struct Case {
    std::string call;
    std::string message_part;
  } cases[] = {
      {"p_fail('no reason')", "refused: no reason"},
      {"p_no_such(1)", "no procedure or function named p_no_such"},
      {"p_log_add(1, 'proc-bad'); DELETE FROM sys_log", "name(argument, ...)"},
      {"p_log_add(1, 'proc-bad') -- note", "name(argument, ...)"},
      {"p_log_add(1, (SELECT 'proc-bad'))", "name(argument, ...)"},
      {"exec p_log_add 1, 'proc-bad'", "name(argument, ...)"},
  };
  const long before = std::stol(query("SELECT count(*) FROM sys_log")[0][0].value());
  for (const auto& k : cases) {
    recorder_->recorder().clear();
    EXPECT_EQ(c.of_excuteproc(k.call), -1) << k.call;
    std::vector<std::string> values = {"kept"};
    EXPECT_EQ(c.of_excuteproc2(k.call, values), -1) << k.call;
    EXPECT_EQ(values, std::vector<std::string>{"kept"});
    std::optional<platform::blob> b = platform::blob{7};
    EXPECT_EQ(c.of_excuteproc3(k.call, b), -1) << k.call;
    EXPECT_EQ(b, platform::blob{7});
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 3u) << k.call;
    for (const auto& m : shown) {
      EXPECT_EQ(m.title, "-1");
      EXPECT_NE(m.text.find(k.message_part), std::string::npos) << m.text;
    }
  }
  EXPECT_EQ(std::stol(query("SELECT count(*) FROM sys_log")[0][0].value()), before);
  EXPECT_EQ(query("SELECT count(*) FROM sys_log WHERE computername = 'proc-bad'"), (Rows{{std::string("0")}}));
}

}  // namespace

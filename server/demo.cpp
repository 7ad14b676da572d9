/*
 * Sets up a demo database and, when the settings name no account, a demo login.
 * ensure_demo_setup() creates the database file if it is missing, then makes a random password,
 * stores its hash in the configuration and writes the clear text into System.ini for the client.
 * Each step runs only after the one before it succeeded, and the first failure is returned.
 */
#include "demo.h"

#include <sys/stat.h>

#include <fstream>

#include "server/password.h"
#include "sqlite_db.h"

namespace server {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to its source file. USERID refers to the IDs inserted above it,
// so the two must change together.
const char* const kDemoRows = R"sql(
INSERT INTO SYS_USER (ID, CODE, NAME, EMPLOYEEID, GROUPID) VALUES
  (1, 'admin', '管理员', 1001, 1),
  (2, 'zhangsan', '张三', 1002, 2),
  (3, 'lisi', '李四', 1003, 2),
  (4, 'wangwu', '王五', 1004, 3);
INSERT INTO SYS_LOG (USERID, COMPUTERNAME, FUNCTIONNAME, OPERACTION, OPERCONTENT, OPERDATE) VALUES
  (1, 'PC-ADMIN', 'w_flow_work_new', '打开窗口', '新建流程工作单', '2026-01-05 08:30:00'),
  (2, 'PC-ZHANG', 'w_flow_work_new', '保存', '保存流程工作单', '2026-01-05 09:12:41'),
  (3, 'PC-LI', 'w_main', '登录', '用户登录系统', '2026-01-05 09:40:05'),
  (2, 'PC-ZHANG', 'w_flow_work_list', '查询', '查询流程工作单', '2026-01-06 10:02:17'),
  (4, 'PC-WANG', 'w_user', '修改', '修改用户资料', '2026-01-06 14:25:33'),
  (1, 'PC-ADMIN', 'w_main', '退出', '用户退出系统', '2026-01-06 18:00:00');
)sql";

namespace {

// SQLite's dialect. The column names must agree with the inserts in kDemoRows, which leave out
// SYS_LOG.ID for the database to number.
constexpr const char* kSchema = R"sql(
CREATE TABLE SYS_USER (
  ID INTEGER PRIMARY KEY,
  CODE VARCHAR(20) NOT NULL,
  NAME VARCHAR(50) NOT NULL,
  EMPLOYEEID INTEGER,
  GROUPID INTEGER
);
CREATE TABLE SYS_LOG (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  USERID INTEGER,
  COMPUTERNAME VARCHAR(50),
  FUNCTIONNAME VARCHAR(100),
  OPERACTION VARCHAR(100),
  OPERCONTENT VARCHAR(1000),
  OPERDATE DATETIME NOT NULL DEFAULT (datetime('now', 'localtime'))
);
)sql";

// Writes a temporary file beside the target and renames it, so a reader finds either the old file
// or the complete new one.
Status write_system_ini(const std::filesystem::path& path, const std::string& address, const std::string& password) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Status::failed("cannot write " + tmp.string());
    ::chmod(tmp.c_str(), 0600);
    // The password is written only after the chmod to owner-only access above.
    out << "[Setup]\r\n"
        << "QuillServer=" << address << "\r\n"
        << "AccDatabase=database\r\n"
        << "\r\n[database]\r\n"
        << "DBType=SQLITE\r\n"
        << "DBMS=SQLITE\r\n"
        << "ServerName=\r\n"
        << "Database=" << kDemoDatabase << "\r\n"
        << "LogID=" << kDemoAccount << "\r\n"
        << "LogPass=" << password << "\r\n"
        << "DBParm=\r\n";
    // Flushing brings out a late write error, such as a full disk, before the rename replaces the
    // old file.
    out.flush();
    if (!out) return Status::failed("cannot write " + tmp.string());
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return Status::failed("cannot write " + path.string() + ": " + ec.message());
  return Status::success();
}

}  // namespace

Status create_demo_database(const std::filesystem::path& path, int busy_timeout_ms) {
  std::shared_ptr<Session> session;
  Status s = SqliteBackend::open_file(path, true, busy_timeout_ms, session);
  if (!s) return s;
  // Tables and rows go into one transaction; after the first failed step the rest are skipped and
  // what was done is rolled back.
  s = session->begin_write();
  if (s) s = exec_script(*session, kSchema);
  if (s) s = exec_script(*session, kDemoRows);
  if (s) s = session->commit();
  if (!s) {
    session->rollback();
    return s.with_prefix("cannot create the demo database: ");
  }
  return Status::success();
}

Status ensure_demo_setup(ServerSettings& settings, const std::filesystem::path& config_path, const std::string& address,
                         bool& created_account) {
  created_account = false;
  std::error_code ec;
  std::filesystem::path db_path = settings.data_dir / kDemoDatabase;
  if (!std::filesystem::exists(db_path, ec)) {
    Status s = create_demo_database(db_path, settings.limits.busy_timeout_ms);
    if (!s) return s;
  }
  // Existing accounts are left alone, though the database above is created for them as well.
  if (!settings.accounts.empty()) return Status::success();
  std::string password = random_token(15);
  // The settings get only the hash; the clear password lives on in System.ini.
  settings.accounts[kDemoAccount] = hash_password(password);
  Status s = write_config_file(config_path, settings);
  if (!s) return s;
  s = write_system_ini(settings.data_dir / "System.ini", address, password);
  if (!s) return s;
  // Set last, so true means that both files were written.
  created_account = true;
  return Status::success();
}

}  // namespace server

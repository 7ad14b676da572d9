// The scripts of w_test that reach the data server through g_quill: save,
// retrieve, the SELECT and syntax services, the stored-procedure DataWindow
// and the dynamic SQL panel.
#include <QRadioButton>
#include <optional>
#include <string>
#include <vector>

#include "console/application.h"
#include "console/multiline_edit.h"
#include "console/report.h"
#include "console/w_test.h"
#include "platform/messagebox.h"
#include "platform/runtime_error.h"
#include "platform/text.h"

using client::n_quillclient;

namespace console {
namespace {

// The application's client; a call through it before open or after close is
// the runtime's null-object error.
n_quillclient& quill() {
  if (!g_quill) platform::throw_null_object("g_quill");
  return *g_quill;
}

// Len of a blob that may be null after a failed compression: 0 then.
std::int64_t len(const std::optional<platform::blob>& b) { return b ? static_cast<std::int64_t>(b->size()) : 0; }

std::string elapsed(long cpu1, long cpu2) { return std::to_string(cpu2 - cpu1); }

void message(const std::string& text) { platform::MessageBox("", text); }

// A select whose call failed: the server refused it (-1) or gave no result.
// 0 is an answer: no row matches.
bool select_failed(const std::optional<std::int32_t>& rc) { return !rc || *rc < 0; }

}  // namespace

void w_test::cb_3_clicked() {
  ensure_syslog();
  dw_1.AcceptText();
  platform::blob lb_syntax;
  long ll_row = dw_1.GetChanges(lb_syntax);
  const auto ls_zip0 = static_cast<std::int64_t>(lb_syntax.size());
  std::optional<platform::blob> lb_syntax1;
  in_zlib.of_compress(lb_syntax, lb_syntax1);
  const std::int64_t ls_zip1 = len(lb_syntax1);
  if (ls_zip0 == 0) {
    message("没有数据变动，无需保存！");
    return;
  }
  of_log("开始保存DW数据...");
  long cpu1 = cpu_timer();
  std::optional<std::int32_t> rc = quill().update(dw_1);
  long cpu2 = cpu_timer();
  of_log(compression_line("保存DW数据期间上传压缩后数据", ls_zip1, ls_zip0));
  // Only a status of 1 saved the rows: the client resets the update flags for
  // 1 alone, so any other answer leaves the changes to be saved again.
  if (rc == 1) {
    of_log("保存DW数据" + std::to_string(ll_row) + "条,共耗时" + elapsed(cpu1, cpu2) + "毫秒.");
    message("保存成功!");
  } else {
    of_log("保存DW数据失败,共耗时" + elapsed(cpu1, cpu2) + "毫秒.");
    message("保存失败");
  }
}

void w_test::cb_4_clicked() {
  ensure_syslog();
  std::string ls_err;
  std::string ls_syntax = dw_1.Describe("datawindow.syntax");
  std::int64_t ls_zip0 = static_cast<std::int64_t>(platform::len(ls_syntax));
  std::optional<platform::blob> lb_syntax;
  in_zlib.of_compress(ls_syntax, lb_syntax);
  std::int64_t ls_zip1 = len(lb_syntax);
  of_log("开始检索DW数据...");
  long cpu1 = cpu_timer();
  std::optional<std::int32_t> rc = quill().retrieve(dw_1, ls_err);
  long cpu2 = cpu_timer();
  of_log(compression_line("检索DW数据期间上传压缩后数据", ls_zip1, ls_zip0));
  if (rc && *rc > 0) {
    platform::blob state;
    dw_1.GetFullState(state);
    ls_zip0 = static_cast<std::int64_t>(state.size());
    std::optional<platform::blob> lb_syntax1;
    in_zlib.of_compress(state, lb_syntax1);
    ls_zip1 = len(lb_syntax1);
    of_log(compression_line("检索DW数据期间下载压缩后数据", ls_zip1, ls_zip0));
    of_log("检索DW数据" + std::to_string(dw_1.RowCount()) + "条,共耗时" + elapsed(cpu1, cpu2) + "毫秒.");
    message("检索成功!");
  } else {
    of_log("检索DW数据失败,共耗时" + elapsed(cpu1, cpu2) + "毫秒.");
    message(ls_err);
  }
}

void w_test::cb_6_clicked() {
  ensure_syslog();
  std::shared_ptr<datawindow::DataWindowChild> ldw;
  dw_1.GetChild("userid", ldw);
  if (!ldw) platform::throw_null_object("ldw");
  std::string ls_err;
  std::string ls_syntax = ldw->Describe("datawindow.syntax");
  const auto ls_zip0 = static_cast<std::int64_t>(platform::len(ls_syntax));
  std::optional<platform::blob> lb_syntax;
  in_zlib.of_compress(ls_syntax, lb_syntax);
  const std::int64_t ls_zip1 = len(lb_syntax);
  of_log("开始检索DDDW数据...");
  long cpu1 = cpu_timer();
  std::optional<std::int32_t> rc = quill().retrieve(*ldw, ls_err);
  long cpu2 = cpu_timer();
  of_log(compression_line("检索DDDW数据期间上传压缩后数据", ls_zip1, ls_zip0));
  if (rc && *rc >= 0) {
    of_log("检索DDDW数据" + std::to_string(ldw->RowCount()) + "条,共耗时" + elapsed(cpu1, cpu2) + "毫秒.");
    message("检索成功!");
  } else {
    of_log("检索DDDW数据失败,共耗时" + elapsed(cpu1, cpu2) + "毫秒.");
    message(ls_err);
  }
}

void w_test::cb_7_clicked() {
  std::string ls_errors;
  std::optional<std::string> answer =
      quill().of_getsyntaxfromsql("SELECT * FROM SYS_LOG", "style(type=grid)", ls_errors);
  mle_1->setText(answer.value_or(""));
}

void w_test::cb_8_clicked() {
  ensure_syslog();
  mle_1->setText(quill().of_getsqlselect(dw_1));
}

void w_test::cb_10_clicked() {
  dw_1.SetDataObject("d_pro");
  std::string ls_err;
  quill().retrieve(dw_1, ls_err);
}

void w_test::pb_1_clicked() {
  const std::string ls_sql = platform::trim(mle_3->text());
  of_log("开始执行动态SQL语句...");
  auto succeeded = [this](long cpu1, long cpu2) {
    of_log("执行动态SQL语句成功,共耗时" + elapsed(cpu1, cpu2) + "毫秒.");
  };
  auto failed = [this](long cpu1, long cpu2) { of_log("执行动态SQL语句失败,共耗时" + elapsed(cpu1, cpu2) + "毫秒."); };

  if (platform::lower(platform::left(ls_sql, 6)) != "select") {
    long cpu1 = cpu_timer();
    std::optional<std::int32_t> rc = quill().of_executesql(ls_sql);
    long cpu2 = cpu_timer();
    if (rc == 1) {
      succeeded(cpu1, cpu2);
      message("执行成功!");
    } else {
      failed(cpu1, cpu2);
      message("执行失败!");
    }
    return;
  }

  long cpu1 = cpu_timer();
  if (rb_4->isChecked()) {
    std::optional<std::int32_t> rc = quill().of_executesql(ls_sql, dw_2);
    long cpu2 = cpu_timer();
    if (rc == 1) {
      dw_2.SetVisible(true);
      platform::blob lb_syntax;
      dw_2.GetFullState(lb_syntax);
      std::optional<platform::blob> lb_syntax1;
      in_zlib.of_compress(lb_syntax, lb_syntax1);
      of_log(compression_line("执行期间下载压缩后数据", len(lb_syntax1), static_cast<std::int64_t>(lb_syntax.size())));
      succeeded(cpu1, cpu2);
      message("执行成功！");
    } else {
      failed(cpu1, cpu2);
      message("执行失败！");
    }
  } else if (rb_1->isChecked() || rb_2->isChecked()) {
    // The one-column select of row 1, through the form that tells a failed
    // call (a refused login, a missing database) from a row that is not there.
    const bool count = rb_1->isChecked();
    std::vector<std::string> values;
    std::optional<std::int32_t> rc =
        quill().of_select(std::string("sys_log"), std::vector<std::string>{count ? "count(*)" : "opercontent"},
                          count ? "" : "functionname='w_flow_work_new1111'", values, std::int16_t{1});
    long cpu2 = cpu_timer();
    if (select_failed(rc)) {
      failed(cpu1, cpu2);
      message("执行失败！");
      return;
    }
    succeeded(cpu1, cpu2);
    // The value, or the not-found value of the string form.
    message(rc == 1 && !values.empty() ? values.front() : std::string("\t"));
  } else if (rb_3->isChecked()) {
    std::vector<std::string> ls_values;
    std::optional<std::int32_t> rc =
        quill().of_select(std::string("sys_log"), std::vector<std::string>{"operaction", "opercontent"},
                          "functionname='w_flow_work_new'", ls_values);
    long cpu2 = cpu_timer();
    if (select_failed(rc)) {
      failed(cpu1, cpu2);
      message("执行失败！");
      return;
    }
    succeeded(cpu1, cpu2);
    if (ls_values.size() == 2) {
      message(ls_values[0] + "\r\n" + ls_values[1]);
    } else {
      message("执行失败！");
    }
  }
}

}  // namespace console

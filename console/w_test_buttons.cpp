// The row, log and radio-button scripts of w_test: no server call.
#include <QRadioButton>

#include "console/multiline_edit.h"
#include "console/w_test.h"

namespace console {

void w_test::cb_1_clicked() {
  ensure_syslog();
  long row = dw_1.InsertRow(0);
  dw_1.ScrollToRow(row);
}

void w_test::cb_2_clicked() {
  ensure_syslog();
  dw_1.DeleteRow(dw_1.GetRow());
}

void w_test::cb_5_clicked() { mle_1->setText(""); }

void w_test::rb_clicked(int n) { mle_3->setText(statement(n)); }

}  // namespace console

// w_test: the test console window.
//
// One window with the log table d_syslog in dw_1, buttons for the client's
// DataWindow services, a panel of fixed dynamic SQL statements whose result
// sets show in dw_2, the client's function list in mle_2 and the performance
// log mle_1. Every control keeps the place and size it is created with; none
// moves when the window is resized. Each button's clicked script runs to its
// end on the GUI thread; a runtime error (platform::RuntimeError or another
// exception) that ends a script is shown in a dialog and the window goes on
// with its rows and log as they were.
//
// The buttons that reach the data server call the application's g_quill
// (console/application.h), which must exist while they run.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "compression/n_zlib.h"
#include "datawindow/datawindow.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace console {

class DataWindowView;
class MultiLineEdit;

class w_test : public QWidget {
 public:
  static constexpr const char* kTitle = "仿Varo编程框架多层版（Quillworks）核心组件数据操作测试";

  explicit w_test(QWidget* parent = nullptr);
  ~w_test() override;

  // The window's own compression object.
  compression::n_zlib in_zlib;

  // The DataWindow controls as the engine sees them; dw_1_view and dw_2_view draw them.
  datawindow::DataWindowControl dw_1;
  datawindow::DataWindowControl dw_2;

  // Controls, in declaration order.
  QLabel* st_5 = nullptr;
  QPushButton* cb_10 = nullptr;
  QPushButton* cb_8 = nullptr;
  QPushButton* cb_7 = nullptr;
  DataWindowView* dw_2_view = nullptr;
  QLabel* st_4 = nullptr;
  QLabel* st_3 = nullptr;
  QRadioButton* rb_7 = nullptr;
  QRadioButton* rb_6 = nullptr;
  QRadioButton* rb_5 = nullptr;
  QRadioButton* rb_4 = nullptr;
  QRadioButton* rb_3 = nullptr;
  QRadioButton* rb_2 = nullptr;
  QRadioButton* rb_1 = nullptr;
  QPushButton* pb_1 = nullptr;
  MultiLineEdit* mle_3 = nullptr;
  QCheckBox* cbx_2 = nullptr;
  QPushButton* cb_6 = nullptr;
  QLabel* st_2 = nullptr;
  MultiLineEdit* mle_2 = nullptr;
  QLabel* st_1 = nullptr;
  QPushButton* cb_5 = nullptr;
  QPushButton* cb_4 = nullptr;
  QPushButton* cb_3 = nullptr;
  QPushButton* cb_2 = nullptr;
  QPushButton* cb_1 = nullptr;
  QCheckBox* cbx_1 = nullptr;
  MultiLineEdit* mle_1 = nullptr;
  DataWindowView* dw_1_view = nullptr;
  QGroupBox* gb_1 = nullptr;
  QGroupBox* gb_2 = nullptr;
  QGroupBox* gb_3 = nullptr;

  // The open event: fills the function list.
  void open();
  // Appends one line to the performance log.
  void of_log(std::string_view as_text);
  // dw_1 holds d_syslog (set only when it holds another object).
  void ensure_syslog();

  // Clicked scripts.
  void cb_1_clicked();
  void cb_2_clicked();
  void cb_3_clicked();
  void cb_4_clicked();
  void cb_5_clicked();
  void cb_6_clicked();
  void cb_7_clicked();
  void cb_8_clicked();
  void cb_10_clicked();
  void rb_clicked(int n);  // rb_1 .. rb_7
  void pb_1_clicked();

  // The function list, eighteen lines each ending in CR LF.
  static std::string function_list();
  // The statement that radio button n (1..7) puts into mle_3.
  static std::string_view statement(int n);

  // Runs the `event` script of `object`; a runtime error that ends it is shown.
  void run_script(std::string_view object, const std::function<void()>& script, std::string_view event = "clicked");

 private:
  void create_controls();
  void connect_scripts();
  void set_tab_order();
  void after_script();
};

}  // namespace console

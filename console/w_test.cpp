#include "console/w_test.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <algorithm>
#include <exception>
#include <vector>

#include "console/datawindow_view.h"
#include "console/messagebox_dialog.h"
#include "console/multiline_edit.h"
#include "console/units.h"

namespace console {
namespace {

// A picture button without a picture: its caption wraps inside the button.
class PictureButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.text.clear();
    style()->drawControl(QStyle::CE_PushButton, &opt, &p, this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(rect().adjusted(3, 3, -3, -3), Qt::AlignCenter | Qt::TextWrapAnywhere, text());
  }
};

enum class Kind {
  StaticText,
  CommandButton,
  PictureButton,
  RadioButton,
  CheckBox,
  MultiLineEdit,
  GroupBox,
  DataWindow
};

struct ControlSpec {
  const char* name;
  Kind kind;
  const char* text;
  int x, y, w, h;
  int tab;
};

// The controls in declaration order: position and size in window units.
constexpr ControlSpec kControls[] = {
    {"st_5", Kind::StaticText, "其他功能暂不演示，两层下所有数据操作功能够已经基本开发完毕。", 55, 1204, 1655, 56, 0},
    {"cb_10", Kind::CommandButton, "检索存储过程dw", 1047, 972, 453, 100, 50},
    {"cb_8", Kind::CommandButton, "获得SQLSELECT", 1120, 1076, 439, 100, 40},
    {"cb_7", Kind::CommandButton, "通过sql获得dw语法", 507, 972, 539, 100, 30},
    {"dw_2", Kind::DataWindow, "动态SQL返回的多行结果集", 485, 8, 3273, 872, 20},
    {"st_4", Kind::StaticText, "为了大家都能测试，防止乱执行SQL清空数据，此处不允许修改SQL。", 3625, 1184, 334, 348, 0},
    {"st_3", Kind::StaticText, "说明：支持selectblob和updateblob语句，均采用压缩传输，再此不做演示。", 1783, 1460, 1915,
     56, 0},
    {"rb_7", Kind::RadioButton, "DELETE 语句", 2912, 1376, 407, 72, 0},
    {"rb_6", Kind::RadioButton, "INSERT 语句", 2505, 1372, 407, 72, 0},
    {"rb_5", Kind::RadioButton, "UPDATE 语句", 2066, 1372, 407, 72, 0},
    {"rb_4", Kind::RadioButton, "select返回多行结果集", 3173, 1304, 599, 72, 0},
    {"rb_3", Kind::RadioButton, "select某几列", 2779, 1304, 379, 72, 0},
    {"rb_2", Kind::RadioButton, "select某一列", 2386, 1304, 379, 72, 0},
    {"rb_1", Kind::RadioButton, "获取行数", 2066, 1304, 343, 72, 0},
    {"pb_1", Kind::PictureButton, "执行动态SQL语句", 3625, 964, 325, 196, 50},
    {"mle_3", Kind::MultiLineEdit, "select count(*) from sys_log", 1792, 968, 1815, 324, 50},
    {"cbx_2", Kind::CheckBox, "全程启用数据压缩传输", 2455, 892, 617, 72, 0},
    {"cb_6", Kind::CommandButton, "检索dddw", 768, 1076, 343, 100, 40},
    {"st_2", Kind::StaticText, "多层构架支持的函数列表：", 73, 1488, 1371, 56, 0},
    {"mle_2", Kind::MultiLineEdit, "", 59, 1556, 3899, 628, 40},
    {"st_1", Kind::StaticText, "说明：支持自动检索dddw，检索dw后请看“操作员列”。", 78, 1404, 1371, 56, 0},
    {"cb_5", Kind::CommandButton, "清空", 3781, 2180, 165, 92, 30},
    {"cb_4", Kind::CommandButton, "检索dw", 416, 1076, 343, 100, 40},
    {"cb_3", Kind::CommandButton, "保存DW", 64, 1076, 343, 100, 40},
    {"cb_2", Kind::CommandButton, "删除", 283, 972, 224, 100, 40},
    {"cb_1", Kind::CommandButton, "添加", 59, 972, 224, 100, 50},
    {"cbx_1", Kind::CheckBox, "全程启用数据压缩传输", 105, 1316, 617, 72, 0},
    {"mle_1", Kind::MultiLineEdit, "", 59, 2264, 3899, 500, 30},
    {"dw_1", Kind::DataWindow, "", 9, 8, 3968, 864, 10},
    {"gb_1", Kind::GroupBox, "DW或者datastore数据操作功能", 46, 896, 1682, 592, 20},
    {"gb_2", Kind::GroupBox, "性能监视区：", 23, 2192, 3963, 604, 40},
    {"gb_3", Kind::GroupBox, "动态SQL功能，支持所有动态SQL语句", 1755, 896, 2213, 644, 30},
};

constexpr int kWindowWidth = 4037;
constexpr int kWindowHeight = 2916;

constexpr const char* kFunctionList[] = {
    "function long retrieve (datawindow as_dwname) //直接检索dw，支持构建sql后再检索",
    "function long retrieve (datawindow adw, any b[]) //带检索参数检索dw，b[]为检索参数数组",
    "function long retrieve (datastore as_dwname)  //直接检索datastore，支持构建sql后再检索",
    "function long retrieve (datastore adw, any b[]) //带检索参数检索datastore，b[]为检索参数数组",
    "function long retrieve (datawindowchild as_dwname) //直接检索dddw，支持构建sql后再检索",
    "function long retrieve (datawindowchild adw, any b[])//带检索参数检索dddw，b[]为检索参数数组",
    "function long update (datawindow as_dwname) //保存dw，1成功 -1失败",
    "function long update (datastore as_dwname) //保存datastore，1成功 -1失败",
    "function string of_select (string table_get, string column_get, string cond_get) //返回满足条件的某一列的第一行值",
    "function string of_select (string table_get, string column_get, string cond_get, integer ai_row) "
    "//返回满足条件的某一列的第ai_row行值",
    "function long of_select (string table_get, string column_get, string cond_get, ref string values[]) "
    "//返回满足条件的某一列的所有行值",
    "function long of_select (string table_get, string column_get[], string cond_get, ref string values[]) "
    "//返回满足条件的某些列的第一行值",
    "function long of_select (string table_get, string column_get[], string cond_get, ref string values[], "
    "integer ai_row) //返回满足条件的某些列的第ai_row行值",
    "function long of_executesql (string as_sql, ref datastore ads_result) "
    "//执行SQL并返回结果集，比如select * from table",
    "function long of_executesql (string as_sql) //执行SQL，返回1成功 -1失败",
    "function blob of_selectblob (string table_get, string column_get, string cond_get) //返回满足条件的某一列的blob值",
    "function long of_selectblob (string table_get, string column_get, ref blob ab_blob, string cond_get) "
    "//返回满足条件的某一列的blob值，并返回是否成功",
    "function long of_updateblob (string table_get, string column_get, blob lb_temp, string cond_get) "
    "//更新满足条件的某blob列的值，1成功 -1失败",
};

constexpr const char* kStatements[] = {
    "select count(*) from sys_log",
    "select opercontent from sys_log where functionname='w_flow_work_new'",
    "select operaction,opercontent from sys_log where functionname='w_flow_work_new'",
    "select * from sys_log",
    "update sys_log set operaction='打开窗口_UPDATE' where functionname='w_flow_work_new'",
    "insert into sys_log(userid,computername,functionname,operaction) values(1,'computer123','w_124','新添加的数据！')",
    "delete from sys_log where computername='computer123'",
};

}  // namespace

std::string w_test::function_list() {
  std::string s;
  for (const char* line : kFunctionList) {
    s += line;
    s += "\r\n";
  }
  return s;
}

std::string_view w_test::statement(int n) {
  if (n < 1 || n > 7) return {};
  return kStatements[n - 1];
}

w_test::w_test(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("w_test");
  setWindowTitle(QString::fromUtf8(kTitle));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(QApplication::windowIcon());
  // The window's size in units is that of its client area here.
  resize(units_to_px_x(kWindowWidth), units_to_px_y(kWindowHeight));
  if (QScreen* screen = QApplication::primaryScreen()) {
    QRect r(QPoint(0, 0), size());
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
  dw_1.SetDataObject("d_syslog");
  dw_2.SetVisible(false);
  create_controls();
  set_tab_order();
  connect_scripts();
}

w_test::~w_test() {
  // The views go before the DataWindow controls they draw.
  delete dw_1_view;
  delete dw_2_view;
  dw_1_view = nullptr;
  dw_2_view = nullptr;
}

void w_test::create_controls() {
  const QFont tahoma = platform_font("Tahoma", 9);
  auto* radio_group = new QButtonGroup(this);
  radio_group->setExclusive(true);
  for (const ControlSpec& spec : kControls) {
    const QString name = QString::fromLatin1(spec.name);
    const QString text = QString::fromUtf8(spec.text);
    QWidget* w = nullptr;
    switch (spec.kind) {
      case Kind::StaticText: {
        auto* l = new QLabel(text, this);
        l->setWordWrap(units_to_px_y(spec.h) >= 2 * QFontMetrics(tahoma).height());
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setFocusPolicy(Qt::NoFocus);
        w = l;
        break;
      }
      case Kind::CommandButton: w = new QPushButton(text, this); break;
      case Kind::PictureButton: w = new PictureButton(text, this); break;
      case Kind::RadioButton: {
        auto* r = new QRadioButton(text, this);
        radio_group->addButton(r);
        w = r;
        break;
      }
      case Kind::CheckBox: {
        auto* c = new QCheckBox(text, this);
        c->setChecked(true);
        c->setEnabled(false);
        w = c;
        break;
      }
      case Kind::MultiLineEdit: {
        auto* m = new MultiLineEdit(this);
        m->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        m->setText(spec.text);
        w = m;
        break;
      }
      case Kind::GroupBox: w = new QGroupBox(text, this); break;
      case Kind::DataWindow: {
        auto& dw = name == "dw_1" ? dw_1 : dw_2;
        w = new DataWindowView(dw, text, this);
        break;
      }
    }
    // Static texts, radio buttons and check boxes paint their background.
    if (spec.kind == Kind::StaticText || spec.kind == Kind::RadioButton || spec.kind == Kind::CheckBox)
      w->setAutoFillBackground(true);
    w->setObjectName(name);
    w->setGeometry(units_to_rect(spec.x, spec.y, spec.w, spec.h));
    if (spec.kind != Kind::DataWindow) w->setFont(tahoma);
    if (spec.tab == 0 && spec.kind != Kind::StaticText) w->setFocusPolicy(Qt::ClickFocus);
    if (spec.kind == Kind::GroupBox) w->setFocusPolicy(Qt::NoFocus);
  }

  auto find = [this](const char* n) { return findChild<QWidget*>(QString::fromLatin1(n), Qt::FindDirectChildrenOnly); };
  st_5 = static_cast<QLabel*>(find("st_5"));
  cb_10 = static_cast<QPushButton*>(find("cb_10"));
  cb_8 = static_cast<QPushButton*>(find("cb_8"));
  cb_7 = static_cast<QPushButton*>(find("cb_7"));
  dw_2_view = static_cast<DataWindowView*>(find("dw_2"));
  st_4 = static_cast<QLabel*>(find("st_4"));
  st_3 = static_cast<QLabel*>(find("st_3"));
  rb_7 = static_cast<QRadioButton*>(find("rb_7"));
  rb_6 = static_cast<QRadioButton*>(find("rb_6"));
  rb_5 = static_cast<QRadioButton*>(find("rb_5"));
  rb_4 = static_cast<QRadioButton*>(find("rb_4"));
  rb_3 = static_cast<QRadioButton*>(find("rb_3"));
  rb_2 = static_cast<QRadioButton*>(find("rb_2"));
  rb_1 = static_cast<QRadioButton*>(find("rb_1"));
  pb_1 = static_cast<QPushButton*>(find("pb_1"));
  mle_3 = static_cast<MultiLineEdit*>(find("mle_3"));
  cbx_2 = static_cast<QCheckBox*>(find("cbx_2"));
  cb_6 = static_cast<QPushButton*>(find("cb_6"));
  st_2 = static_cast<QLabel*>(find("st_2"));
  mle_2 = static_cast<MultiLineEdit*>(find("mle_2"));
  st_1 = static_cast<QLabel*>(find("st_1"));
  cb_5 = static_cast<QPushButton*>(find("cb_5"));
  cb_4 = static_cast<QPushButton*>(find("cb_4"));
  cb_3 = static_cast<QPushButton*>(find("cb_3"));
  cb_2 = static_cast<QPushButton*>(find("cb_2"));
  cb_1 = static_cast<QPushButton*>(find("cb_1"));
  cbx_1 = static_cast<QCheckBox*>(find("cbx_1"));
  mle_1 = static_cast<MultiLineEdit*>(find("mle_1"));
  dw_1_view = static_cast<DataWindowView*>(find("dw_1"));
  gb_1 = static_cast<QGroupBox*>(find("gb_1"));
  gb_2 = static_cast<QGroupBox*>(find("gb_2"));
  gb_3 = static_cast<QGroupBox*>(find("gb_3"));

  rb_1->setChecked(true);
  mle_3->setReadOnly(true);
  mle_3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mle_3->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (MultiLineEdit* m : {mle_1, mle_2}) {
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  // Group boxes only frame the controls drawn over them; dw_2 lies over dw_1.
  for (QGroupBox* g : {gb_1, gb_2, gb_3}) g->lower();
  dw_2_view->raise();
  dw_2_view->setVisible(false);
}

void w_test::set_tab_order() {
  std::vector<std::pair<int, QWidget*>> order;
  for (const ControlSpec& spec : kControls) {
    if (spec.tab == 0 || spec.kind == Kind::GroupBox) continue;
    order.emplace_back(spec.tab, findChild<QWidget*>(QString::fromLatin1(spec.name), Qt::FindDirectChildrenOnly));
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i].second, order[i + 1].second);
  if (!order.empty()) {
    // Tab from the last control comes back to the first.
    QWidget::setTabOrder(order.back().second, order.front().second);
  }
}

void w_test::open() { mle_2->setText(function_list()); }

void w_test::of_log(std::string_view as_text) {
  mle_1->SetRedraw(false);
  if (mle_1->isEmpty()) {
    mle_1->setText(as_text);
  } else {
    std::string t = mle_1->text();
    t += "\r\n";
    t += as_text;
    mle_1->setText(t);
  }
  mle_1->Scroll(9999);
  mle_1->SetRedraw(true);
}

void w_test::ensure_syslog() {
  if (dw_1.DataObject() != "d_syslog") dw_1.SetDataObject("d_syslog");
}

void w_test::run_script(std::string_view object, const std::function<void()>& script, std::string_view event) {
  try {
    script();
  } catch (const std::exception& e) {
    show_runtime_error(object, event, e);
  }
  after_script();
}

void w_test::after_script() {
  if (dw_1_view) dw_1_view->refresh();
  if (dw_2_view) dw_2_view->refresh();
}

void w_test::connect_scripts() {
  auto on = [this](QPushButton* b, const char* name, void (w_test::*script)()) {
    connect(b, &QPushButton::clicked, this,
            [this, name, script] { run_script(name, [this, script] { (this->*script)(); }); });
  };
  on(cb_1, "cb_1", &w_test::cb_1_clicked);
  on(cb_2, "cb_2", &w_test::cb_2_clicked);
  on(cb_5, "cb_5", &w_test::cb_5_clicked);
  on(cb_3, "cb_3", &w_test::cb_3_clicked);
  on(cb_4, "cb_4", &w_test::cb_4_clicked);
  on(cb_6, "cb_6", &w_test::cb_6_clicked);
  on(cb_7, "cb_7", &w_test::cb_7_clicked);
  on(cb_8, "cb_8", &w_test::cb_8_clicked);
  on(cb_10, "cb_10", &w_test::cb_10_clicked);
  on(pb_1, "pb_1", &w_test::pb_1_clicked);
  QRadioButton* radios[] = {rb_1, rb_2, rb_3, rb_4, rb_5, rb_6, rb_7};
  for (int i = 0; i < 7; ++i) {
    const std::string name = "rb_" + std::to_string(i + 1);
    connect(radios[i], &QRadioButton::clicked, this,
            [this, i, name] { run_script(name, [this, i] { rb_clicked(i + 1); }); });
  }
}

}  // namespace console

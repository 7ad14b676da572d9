#include "console/messagebox_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <vector>

#include "platform/runtime_error.h"

namespace console {
namespace {

QMessageBox::Icon to_qt(platform::Icon icon) {
  switch (icon) {
    case platform::Icon::Information: return QMessageBox::Information;
    case platform::Icon::StopSign: return QMessageBox::Critical;
    case platform::Icon::Exclamation: return QMessageBox::Warning;
    case platform::Icon::Question: return QMessageBox::Question;
    case platform::Icon::None: return QMessageBox::NoIcon;
  }
  return QMessageBox::NoIcon;
}

// The platform's buttons, in its order (button 1 first).
std::vector<QMessageBox::StandardButton> buttons_of(platform::Buttons b) {
  using B = QMessageBox;
  switch (b) {
    case platform::Buttons::OK: return {B::Ok};
    case platform::Buttons::OKCancel: return {B::Ok, B::Cancel};
    case platform::Buttons::YesNo: return {B::Yes, B::No};
    case platform::Buttons::YesNoCancel: return {B::Yes, B::No, B::Cancel};
    case platform::Buttons::RetryCancel: return {B::Retry, B::Cancel};
    case platform::Buttons::AbortRetryIgnore: return {B::Abort, B::Retry, B::Ignore};
  }
  return {B::Ok};
}

}  // namespace

int DialogMessageBoxHandler::show(const platform::MessageBoxCall& call) {
  QMessageBox box(to_qt(call.icon), QString::fromStdString(call.title), QString::fromStdString(call.text),
                  QMessageBox::NoButton, QApplication::activeWindow());
  auto order = buttons_of(call.buttons);
  for (auto b : order) box.addButton(b);
  int def = call.default_button;
  if (def < 1 || def > static_cast<int>(order.size())) def = 1;
  box.setDefaultButton(order[static_cast<std::size_t>(def - 1)]);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  auto* clicked = box.clickedButton();
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (clicked && box.standardButton(clicked) == order[i]) return static_cast<int>(i + 1);
  }
  // Closed without a button: the platform answers the cancel button, or the only one.
  return static_cast<int>(order.size());
}

void install_dialog_message_boxes() { platform::set_message_box_handler(std::make_shared<DialogMessageBoxHandler>()); }

void show_runtime_error(std::string_view object, std::string_view event, const std::exception& e) {
  std::string text = "Error in the " + std::string(event) + " event of " + std::string(object) + ":\n";
  if (auto* re = dynamic_cast<const platform::RuntimeError*>(&e)) {
    text += std::string(platform::to_string(re->kind())) + ": ";
  }
  text += e.what();
  platform::MessageBox(kRuntimeErrorTitle, text, platform::Icon::StopSign);
}

void show_failed_step(std::string_view object, std::string_view event, const platform::Status& st) {
  if (st.ok()) return;
  show_runtime_error(object, event, platform::RuntimeError(platform::ErrorKind::Other, st.to_string()));
}

}  // namespace console

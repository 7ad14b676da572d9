/*
 * Ties the client, its window and the Qt event loop into one lifetime: the client exists before
 * the window opens, and the window goes before the client on both ways out, run and the
 * destructor.
 */
#include "console/application.h"

#include <QWidget>
#include <cstdlib>
#include <exception>

#include "console/messagebox_dialog.h"
#include "console/w_test.h"
#include "objects/objects.h"

using client::n_quillclient;

namespace console {

n_quillclient* g_quill = nullptr;

quillclient_test::quillclient_test() { show_failed_step(appname, "create", objects::register_objects()); }

quillclient_test::~quillclient_test() {
  window_.reset();
  close();
}

void quillclient_test::open(const std::string& /*commandline*/) {
  client_ = std::make_unique<n_quillclient>();
  g_quill = client_.get();
  window_ = std::make_unique<w_test>();
  window_->open();
  window_->show();
}

void quillclient_test::close() {
  // After run, the destructor calls close again; this test makes that second call do nothing and
  // keeps the count right.
  if (!client_) return;
  g_quill = nullptr;
  client_.reset();
  ++clients_destroyed_;
}

int quillclient_test::run(const std::string& commandline) {
  open(commandline);
  int rc = QApplication::exec();
  window_.reset();
  close();
  return rc;
}

ConsoleApplication::ConsoleApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(quillclient_test::appname);
  setQuitOnLastWindowClosed(true);
}

bool ConsoleApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    // A null or unnamed receiver is reported as w_test; the event then counts as not handled.
    show_runtime_error(
        receiver && !receiver->objectName().isEmpty() ? receiver->objectName().toStdString() : std::string("w_test"),
        "event", e);
  }
  return false;
}

bool display_available() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as not set.
    return v && *v;
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace console

// The application object quillclient_test and the console's Qt application.
//
// quillclient_test creates the one client object, the global g_quill, then
// opens w_test; when the window is closed it destroys g_quill, once. The
// client reads "System.ini" from the working directory itself; the command
// line is handed to open() and not read.
//
// ConsoleApplication is the QApplication of the console: an exception that
// reaches its event dispatch (a runtime error outside a button script) is
// shown in a dialog and the event loop goes on.
#pragma once

#include <QApplication>
#include <memory>
#include <string>

#include "client/n_quillclient.h"

namespace console {

class w_test;

// The application's single client; null before open and after close.
extern client::n_quillclient* g_quill;

class quillclient_test {
 public:
  static constexpr const char* appname = "quillclient_test";

  // The create event: registers the application's DataWindow objects; a
  // source that does not parse is shown as a runtime error of the event.
  quillclient_test();
  // The destroy event (runs close first when it has not run).
  ~quillclient_test();
  quillclient_test(const quillclient_test&) = delete;
  quillclient_test& operator=(const quillclient_test&) = delete;

  // The open event: g_quill = create n_quillclient, then open w_test (its open
  // event, then shown). `commandline` is not read.
  void open(const std::string& commandline);
  // The close event: destroys g_quill when it holds an object.
  void close();

  // Runs the application: open, the event loop until w_test is closed, close.
  // The event loop's result is the exit code.
  int run(const std::string& commandline);

  w_test* window() const { return window_.get(); }
  // How many times close destroyed a client.
  int clients_destroyed() const { return clients_destroyed_; }

 private:
  std::unique_ptr<client::n_quillclient> client_;
  std::unique_ptr<w_test> window_;
  int clients_destroyed_ = 0;
};

class ConsoleApplication : public QApplication {
 public:
  ConsoleApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// True when Qt can open a window here: a platform plugin was chosen
// (QT_QPA_PLATFORM) or an X11 or Wayland display is named.
bool display_available();

}  // namespace console

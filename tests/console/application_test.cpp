// The application object, message boxes as modal dialogs, and runtime
// errors that reach the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "console/application.h"
#include "console/messagebox_dialog.h"
#include "console/multiline_edit.h"
#include "console/w_test.h"
#include "platform/messagebox.h"
#include "platform/runtime_error.h"
#include "support/test_support.h"

namespace {

// Changes the working directory of the whole process for one scope and restores it on leaving.
// Declare it after the TempDir it enters: it is then destroyed first, and the process has left the
// folder before that is deleted.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~InFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ApplicationTest, OpensTheConsoleWithoutSystemIniWhateverTheCommandLine) {
  // Each command line gets a fresh application in an empty folder, so no System.ini can be found
  // there.
  for (const char* commandline : {"", "--anything at all", "/ini=other.ini"}) {
    SCOPED_TRACE(commandline);
    quilltest::TempDir empty;
    InFolder in(empty.path());
    console::quillclient_test app;
    // Constructing the application does not create the client; open does.
    EXPECT_EQ(console::g_quill, nullptr);
    app.open(commandline);
    ASSERT_NE(console::g_quill, nullptr);
    ASSERT_NE(app.window(), nullptr);
    EXPECT_TRUE(app.window()->isVisible());
    EXPECT_EQ(app.window()->mle_2->text(), console::w_test::function_list());
    app.window()->close();
    app.close();
    EXPECT_EQ(console::g_quill, nullptr);
    // A second close must do nothing: the counter below stays at 1, so the client was not
    // destroyed twice.
    app.close();
    EXPECT_EQ(app.clients_destroyed(), 1);
  }
}

TEST(ApplicationTest, TheEventLoopEndsWhenTheWindowCloses) {
  quilltest::TempDir empty;
  InFolder in(empty.path());
  console::quillclient_test app;
  // The timer fires once run has started the event loop. The window is looked up at that moment,
  // since it does not exist yet when the timer is set.
  QTimer::singleShot(0, [&] { app.window()->close(); });
  EXPECT_EQ(app.run("ignored"), 0);
  EXPECT_EQ(console::g_quill, nullptr);
  EXPECT_EQ(app.clients_destroyed(), 1);
}

TEST(DialogTest, AMessageBoxIsAModalDialogWithTitleAndText) {
  auto previous = platform::set_message_box_handler(std::make_shared<console::DialogMessageBoxHandler>());
  std::string title, text;
  bool modal = false;
  // MessageBox blocks until it is answered, so the click has to be queued beforehand. The timer
  // then fires inside the dialog's own event loop, where the box is the active modal widget.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle().toStdString();
    text = box->text().toStdString();
    modal = box->isModal();
    box->button(QMessageBox::No)->click();
  });
  int answer = platform::MessageBox("提示", "检索成功!", platform::Icon::Question, platform::Buttons::YesNo);
  // The handler is global, so the earlier one goes back before the checks, and later tests are
  // unaffected even if one fails.
  platform::set_message_box_handler(previous);
  EXPECT_EQ(title, "提示");
  EXPECT_EQ(text, "检索成功!");
  EXPECT_TRUE(modal);
  // The answer is the button's position counted from 1: Yes is 1, No is 2.
  EXPECT_EQ(answer, 2) << "No is the second button";
}

// An object whose events raise the runtime's error.
class Raising : public QObject {
 public:
  bool event(QEvent* e) override {
    // Only the User event throws; other events take the normal path of QObject.
    if (e->type() == QEvent::User) throw platform::RuntimeError(platform::ErrorKind::SoapFault, "the server said no");
    return QObject::event(e);
  }
};

TEST(RuntimeErrorTest, AnErrorThatReachesTheEventLoopIsShownAndTheLoopGoesOn) {
  platform::ScopedMessageBoxRecorder rec;
  Raising r;
  r.setObjectName("cb_4");
  QEvent e(QEvent::User);
  // sendEvent delivers within this call, so the exception must have become a message box by the
  // time it returns. The object name set above lets the box say where the error came from.
  QApplication::sendEvent(&r, &e);
  auto calls = rec.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, console::kRuntimeErrorTitle);
  EXPECT_NE(calls[0].text.find("the server said no"), std::string::npos) << calls[0].text;
  EXPECT_NE(calls[0].text.find("cb_4"), std::string::npos) << calls[0].text;
  // Posted events too, dispatched by the loop.
  QCoreApplication::postEvent(&r, new QEvent(QEvent::User));
  // The second box shows that the first error did not stop later events from being dispatched.
  QCoreApplication::processEvents();
  EXPECT_EQ(rec.calls().size(), 2u);
}

TEST(RuntimeErrorTest, AFailedStepIsShownAsTheEventsRuntimeErrorAndAnOkOneIsNot) {
  struct Case {
    const char* name;
    platform::Status status;
    const char* shown;  // nullptr: no dialog
  };
  const Case cases[] = {
      {"ok", platform::Status::success(), nullptr},
      {"invalid with a position", platform::Status::invalid("unknown keyword", {3, 7, 40}),
       "Line 3 Column 7: unknown keyword"},
      {"failed", platform::Status::failed("no such table", 1), "no such table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedMessageBoxRecorder rec;
    console::show_failed_step(console::quillclient_test::appname, "create", c.status);
    auto calls = rec.calls();
    if (!c.shown) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].title, console::kRuntimeErrorTitle);
    EXPECT_EQ(calls[0].icon, platform::Icon::StopSign);
    // The expected text joins the event name, the application name and the status message, in that
    // order.
    EXPECT_EQ(calls[0].text, std::string("Error in the create event of quillclient_test:\nruntime: ") + c.shown);
  }
}

TEST(RuntimeErrorTest, AScriptEndedByAnErrorLeavesTheWindowAsItWas) {
  platform::ScopedMessageBoxRecorder rec;
  console::w_test w;
  w.open();
  w.of_log("kept");
  w.dw_1.InsertRow(0);
  // run_script catches what the script throws and reports it. Work done before the throw is kept,
  // so the log ends with "started" and the inserted row remains.
  w.run_script("cb_4", [&] {
    w.of_log("started");
    platform::throw_null_object("g_quill");
  });
  ASSERT_EQ(rec.calls().size(), 1u);
  EXPECT_EQ(rec.calls()[0].icon, platform::Icon::StopSign);
  EXPECT_EQ(w.mle_1->text(), "kept\r\nstarted");
  EXPECT_EQ(w.dw_1.RowCount(), 1);
}

}  // namespace

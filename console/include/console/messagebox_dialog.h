// Message boxes of the runtime as modal Qt dialogs, and the dialog for a
// runtime error that reaches the event loop.
//
// install_dialog_message_boxes() makes every platform::MessageBox() of the
// process show a modal QMessageBox over the active window and answer the
// number of the button chosen (1-based, in the platform's order). It must be
// called, and the dialogs shown, on the thread that runs the QApplication.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/messagebox.h"
#include "platform/status.h"

namespace console {

class DialogMessageBoxHandler : public platform::MessageBoxHandler {
 public:
  int show(const platform::MessageBoxCall& call) override;
};

void install_dialog_message_boxes();

// The title of the dialog that reports a runtime error.
inline constexpr const char* kRuntimeErrorTitle = "quillclient_test: Application Execution Error";

// Shows a runtime error that ended the script of `event` of `object` (for
// example "cb_4", "clicked") through platform::MessageBox with the stop
// icon. The window goes on running.
void show_runtime_error(std::string_view object, std::string_view event, const std::exception& e);

// Shows a failed step of `event` of `object` as that dialog (the status's
// text as the error's message); an ok status shows nothing.
void show_failed_step(std::string_view object, std::string_view event, const platform::Status& st);

}  // namespace console

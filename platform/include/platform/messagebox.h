// The message box of the runtime, with a pluggable handler.
//
// Every message box of the system goes through MessageBox(). What it does is up
// to the installed handler: the console installs a modal dialog, tests install
// a RecordingMessageBoxHandler, and command-line tools keep the default, which
// writes "title: text" to standard error and answers the default button.
// Installing and calling are thread-safe; a handler may be called from any
// thread that shows a message.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Icon { Information, StopSign, Exclamation, Question, None };
enum class Buttons { OK, OKCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };

struct MessageBoxCall {
  std::string title;
  std::string text;
  Icon icon = Icon::Information;
  Buttons buttons = Buttons::OK;
  int default_button = 1;
};

class MessageBoxHandler {
 public:
  virtual ~MessageBoxHandler() = default;
  // Shows the message and returns the 1-based number of the button chosen.
  virtual int show(const MessageBoxCall& call) = 0;
};

// Shows a message box; returns the number of the button chosen (1 for OK).
int MessageBox(std::string_view title, std::string_view text, Icon icon = Icon::Information,
               Buttons buttons = Buttons::OK, int default_button = 1);

// Installs `handler` (null restores the standard-error handler); returns the previous one.
std::shared_ptr<MessageBoxHandler> set_message_box_handler(std::shared_ptr<MessageBoxHandler> handler);

// Writes "title: text" to standard error; answers the default button.
class StderrMessageBoxHandler : public MessageBoxHandler {
 public:
  int show(const MessageBoxCall& call) override;
};

// Keeps every call in order, answers `reply` (default: the call's default button).
class RecordingMessageBoxHandler : public MessageBoxHandler {
 public:
  int show(const MessageBoxCall& call) override;

  std::vector<MessageBoxCall> calls() const;
  void clear();
  void set_reply(int reply);

 private:
  mutable std::mutex mu_;
  std::vector<MessageBoxCall> calls_;
  int reply_ = 0;
};

// Installs a recorder for its lifetime and restores the previous handler after.
class ScopedMessageBoxRecorder {
 public:
  ScopedMessageBoxRecorder();
  ~ScopedMessageBoxRecorder();
  ScopedMessageBoxRecorder(const ScopedMessageBoxRecorder&) = delete;
  ScopedMessageBoxRecorder& operator=(const ScopedMessageBoxRecorder&) = delete;

  RecordingMessageBoxHandler& recorder() { return *recorder_; }
  std::vector<MessageBoxCall> calls() const { return recorder_->calls(); }

 private:
  std::shared_ptr<RecordingMessageBoxHandler> recorder_;
  std::shared_ptr<MessageBoxHandler> previous_;
};

}  // namespace platform

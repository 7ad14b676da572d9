/*
 * Sends message boxes to a replaceable handler instead of a window. One process-wide slot, guarded
 * by a mutex, holds the current handler: either one that prints to stderr or one that records
 * calls. ScopedMessageBoxRecorder installs a recorder and puts the previous handler back when
 * destroyed.
 */
#include "platform/messagebox.h"

#include <cstdio>

namespace platform {
namespace {

std::mutex g_handler_mu;
// Use the slot only while holding g_handler_mu.
std::shared_ptr<MessageBoxHandler>& handler_slot() {
  static std::shared_ptr<MessageBoxHandler> slot = std::make_shared<StderrMessageBoxHandler>();
  return slot;
}

}  // namespace

int MessageBox(std::string_view title, std::string_view text, Icon icon, Buttons buttons, int default_button) {
  std::shared_ptr<MessageBoxHandler> handler;
  {
    std::lock_guard lock(g_handler_mu);
    handler = handler_slot();
  }
  // show runs after the lock is released, so a handler may itself call MessageBox. The local
  // shared_ptr keeps it alive if it is replaced meanwhile.
  return handler->show(MessageBoxCall{std::string(title), std::string(text), icon, buttons, default_button});
}

std::shared_ptr<MessageBoxHandler> set_message_box_handler(std::shared_ptr<MessageBoxHandler> handler) {
  // Null selects the stderr handler, so MessageBox can call the slot without a check.
  if (!handler) handler = std::make_shared<StderrMessageBoxHandler>();
  std::lock_guard lock(g_handler_mu);
  auto previous = handler_slot();
  handler_slot() = std::move(handler);
  return previous;
}

int StderrMessageBoxHandler::show(const MessageBoxCall& call) {
  std::fprintf(stderr, "%s: %s\n", call.title.c_str(), call.text.c_str());
  return call.default_button;
}

int RecordingMessageBoxHandler::show(const MessageBoxCall& call) {
  std::lock_guard lock(mu_);
  calls_.push_back(call);
  // A reply of 0 means none was set, so the default button is the answer.
  return reply_ != 0 ? reply_ : call.default_button;
}

std::vector<MessageBoxCall> RecordingMessageBoxHandler::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void RecordingMessageBoxHandler::clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

void RecordingMessageBoxHandler::set_reply(int reply) {
  std::lock_guard lock(mu_);
  reply_ = reply;
}

ScopedMessageBoxRecorder::ScopedMessageBoxRecorder()
    : recorder_(std::make_shared<RecordingMessageBoxHandler>()), previous_(set_message_box_handler(recorder_)) {}

// Nested recorders must end in reverse order, or an older handler is put back too early.
ScopedMessageBoxRecorder::~ScopedMessageBoxRecorder() { set_message_box_handler(previous_); }

}  // namespace platform

#include "platform/messagebox.h"

#include <gtest/gtest.h>

#include "platform/runtime_error.h"

namespace platform {
namespace {

TEST(MessageBox, RecorderKeepsCallsInOrderAndRestoresPrevious) {
  auto outer = std::make_shared<RecordingMessageBoxHandler>();
  auto before = set_message_box_handler(outer);
  {
    ScopedMessageBoxRecorder rec;
    EXPECT_EQ(MessageBox("ZLib Error in of_Compress", "Not enough memory!", Icon::StopSign), 1);
    rec.recorder().set_reply(2);
    EXPECT_EQ(MessageBox("提示", "SQL 为空", Icon::Exclamation, Buttons::YesNo), 2);
    const auto calls = rec.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].title, "ZLib Error in of_Compress");
    EXPECT_EQ(calls[0].text, "Not enough memory!");
    EXPECT_EQ(calls[0].icon, Icon::StopSign);
    EXPECT_EQ(calls[1].buttons, Buttons::YesNo);
  }
  MessageBox("back", "to outer");
  ASSERT_EQ(outer->calls().size(), 1u);
  EXPECT_EQ(outer->calls()[0].title, "back");
  set_message_box_handler(before);
}

TEST(RuntimeError, CarriesKindAndMessage) {
  try {
    throw_null_object("my_soap");
    FAIL() << "no throw";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NullObject);
    EXPECT_NE(std::string(e.what()).find("my_soap"), std::string::npos);
  }
}

}  // namespace
}  // namespace platform

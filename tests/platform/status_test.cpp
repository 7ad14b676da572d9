#include "platform/status.h"

#include <gtest/gtest.h>

namespace {

using platform::Status;
using platform::TextPosition;

TEST(Status, DefaultAndSuccessAreOk) {
  for (const Status& s : {Status(), Status::success()}) {
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(static_cast<bool>(s));
    EXPECT_EQ(s.kind(), Status::Kind::ok);
    EXPECT_EQ(s.message(), "");
    EXPECT_EQ(s.code(), 0);
    EXPECT_FALSE(s.position());
    EXPECT_EQ(s.to_string(), "");
    EXPECT_TRUE(s.with_prefix("save failed: ").ok());
  }
}

TEST(Status, FailuresCarryKindMessageCodeAndPosition) {
  struct Case {
    const char* name;
    Status status;
    Status::Kind kind;
    int code;
    bool has_position;
    const char* text;
  };
  const Case cases[] = {
      {"invalid", Status::invalid("no key"), Status::Kind::invalid, 0, false, "no key"},
      {"invalid at", Status::invalid("= expected", TextPosition{2, 5, 17}), Status::Kind::invalid, 0, true,
       "Line 2 Column 5: = expected"},
      {"corrupt", Status::corrupt("bad full state: magic"), Status::Kind::corrupt, 0, false, "bad full state: magic"},
      {"failed with code", Status::failed("disk I/O error", 10), Status::Kind::failed, 10, false, "disk I/O error"},
      {"failed without code", Status::failed("cannot write x"), Status::Kind::failed, 0, false, "cannot write x"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.status.ok()) << c.name;
    EXPECT_FALSE(static_cast<bool>(c.status)) << c.name;
    EXPECT_EQ(c.status.kind(), c.kind) << c.name;
    EXPECT_EQ(c.status.code(), c.code) << c.name;
    EXPECT_EQ(c.status.position().has_value(), c.has_position) << c.name;
    EXPECT_EQ(c.status.to_string(), c.text) << c.name;
  }
  const Status at = Status::invalid("= expected", TextPosition{2, 5, 17});
  EXPECT_EQ(at.message(), "= expected");
  EXPECT_EQ(at.position()->line, 2u);
  EXPECT_EQ(at.position()->column, 5u);
  EXPECT_EQ(at.position()->offset, 17u);
}

TEST(Status, WithPrefixKeepsKindCodeAndPosition) {
  const Status s = Status::failed("locked", 5).with_prefix("save failed: ");
  EXPECT_EQ(s.message(), "save failed: locked");
  EXPECT_EQ(s.kind(), Status::Kind::failed);
  EXPECT_EQ(s.code(), 5);
  const Status p = Status::invalid("x", TextPosition{1, 2, 1}).with_prefix("syntax: ");
  EXPECT_EQ(p.to_string(), "Line 1 Column 2: syntax: x");
}

}  // namespace

// Win32 error codes as words: the system's message without its closing
// full stop and line end, then the number; the number alone where the
// system has no message.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/error_text.h"

namespace kbt::test {
namespace {

TEST(Win32ErrorText, TheSystemsMessageThenTheNumber) {
  const std::string text = Win32ErrorText(ERROR_FILE_NOT_FOUND);
  const std::string number = " (error 2)";
  ASSERT_GT(text.size(), number.size()) << text;
  EXPECT_EQ(text.substr(text.size() - number.size()), number) << text;
  const char last = text[text.size() - number.size() - 1];
  EXPECT_NE(last, '.') << text;
  EXPECT_NE(last, '\n') << text;
  EXPECT_NE(last, '\r') << text;
  EXPECT_NE(last, ' ') << text;
}

TEST(Win32ErrorText, ACodeWithoutMessageIsTheNumberAlone) {
  // Bit 29 marks a code that a program defines: the system has no message.
  EXPECT_EQ(Win32ErrorText(0x20001234ul), "(error 536875572)");
}

}  // namespace
}  // namespace kbt::test

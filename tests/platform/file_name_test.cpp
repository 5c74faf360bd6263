// The file's name without its folder, by each system's separators.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/file.h"

namespace kbt::platform {
namespace {

TEST(FileNameTest, WhatFollowsTheLastSeparator) {
  const bool windows = kPathSeparator == L'\\';
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"fw.hex", L"fw.hex"},
      {L"/srv/line/fw.hex", L"fw.hex"},
      {L"./fw-\u00e4.hex", L"fw-\u00e4.hex"},
      {L"folder/", L""},
      {L"", L""},
      // Windows takes both slashes and a drive's colon; on POSIX a backslash
      // or a colon is a character of the name.
      {L"C:\\line\\fw.hex", windows ? L"fw.hex" : L"C:\\line\\fw.hex"},
      {L"C:fw.hex", windows ? L"fw.hex" : L"C:fw.hex"},
      {L"a\\b/fw.hex", L"fw.hex"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(FileName(path), name);
}

}  // namespace
}  // namespace kbt::platform

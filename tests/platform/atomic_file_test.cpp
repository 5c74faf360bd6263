// An output file that appears only complete: nothing at the target until
// Commit, the old file kept when the write is given up, and a reason when
// the file cannot be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "platform/atomic_file.h"
#include "tests/platform/temp_dir.h"

namespace kbt::test {
namespace {

TEST(AtomicFile, AppearsOnlyOnCommit) {
  TempDir dir;
  const auto target = dir.path() / "out.hex";
  std::string error;
  {
    AtomicFile file;
    ASSERT_TRUE(file.Create(target.wstring(), error)) << error;
    ASSERT_TRUE(file.Write(std::string("new"), error)) << error;
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_TRUE(file.Commit(error)) << error;
  }
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A write given up at any point (a failed dump, an interrupt) leaves the
// existing file as it was and no temporary file.
TEST(AtomicFile, DiscardedWriteLeavesTheExistingFile) {
  TempDir dir;
  const auto target = dir.Write("out.hex", "old");
  std::string error;
  {
    AtomicFile file;
    ASSERT_TRUE(file.Create(target.wstring(), error)) << error;
    ASSERT_TRUE(file.Write(std::string("half"), error)) << error;
  }
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, MissingFolderSaysWhy) {
  TempDir dir;
  AtomicFile file;
  std::string error;
  EXPECT_FALSE(file.Create((dir.path() / "no" / "out.hex").wstring(), error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kbt::test

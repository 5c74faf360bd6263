// DLog.txt: six bytes that replace whatever was there, the lock that makes a
// second flash in the same folder wait, and a folder in the file's place.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dlog_file.h"
#include "tests/platform/temp_dir.h"

namespace kbt::test {
namespace {

namespace fs = std::filesystem;

// The log's name is resolved against the current folder: each case runs in
// a folder of its own.
class DLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_); }
  std::string Log() const { return ReadAll(dir_.path() / kResultLogName); }

  TempDir dir_;
  fs::path old_;
};

TEST_F(DLogFileTest, SixBytesReplaceWhatWasThere) {
  const struct {
    const char* name;
    bool pass;
    bool dialog;  // WriteResultLog, else an opened DLogFile
    const char* expected;
  } cases[] = {{"flash, pass", true, false, "PASS\r\n"},
               {"flash, fail", false, false, "FAIL\r\n"},
               {"dialog, pass", true, true, "PASS\r\n"},
               {"dialog, fail", false, true, "FAIL\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write(kResultLogName, "an earlier and longer content\r\n");
    if (c.dialog) {
      EXPECT_TRUE(WriteResultLog(c.pass));
    } else {
      DLogFile log;
      ASSERT_EQ(log.Open(kResultLogName), DLogFile::Opened::Ok) << log.Error();
      EXPECT_TRUE(log.Write(c.pass)) << log.Error();
    }
    EXPECT_EQ(Log(), c.expected);
  }
}

// A second flash waits until the first has closed the file; the dialog
// never waits, and its word lands while the lock is held.
TEST_F(DLogFileTest, TheLockHoldsUntilTheHolderCloses) {
  auto first = std::make_unique<DLogFile>();
  ASSERT_EQ(first->Open(kResultLogName), DLogFile::Opened::Ok) << first->Error();
  ASSERT_TRUE(first->Write(false)) << first->Error();

  DLogFile second;
  ASSERT_EQ(second.Open(kResultLogName), DLogFile::Opened::Busy) << second.Error();
  EXPECT_FALSE(second.WaitForLock(0, nullptr));
  const std::atomic<bool> cancelled{true};
  EXPECT_FALSE(second.WaitForLock(600, &cancelled));  // at once, not after the wait

  EXPECT_TRUE(WriteResultLog(true));
  EXPECT_EQ(Log(), "PASS\r\n");

  first.reset();
  ASSERT_TRUE(second.WaitForLock(600, nullptr));
  EXPECT_TRUE(second.Write(false)) << second.Error();
  EXPECT_EQ(Log(), "FAIL\r\n");
}

// A folder in the log's place refuses the file on every system, even to
// root; the reason is the one kbupdate shows after "cannot write DLog.txt".
TEST_F(DLogFileTest, AFolderInItsPlaceIsRefused) {
  fs::create_directory(dir_.path() / kResultLogName);
  DLogFile log;
  EXPECT_EQ(log.Open(kResultLogName), DLogFile::Opened::Failed);
#ifdef _WIN32
  EXPECT_EQ(log.Error(), "Permission denied");
#else
  EXPECT_EQ(log.Error(), "is a folder, not a file");
#endif
  EXPECT_FALSE(WriteResultLog(true));
  EXPECT_TRUE(fs::is_directory(dir_.path() / kResultLogName));
}

}  // namespace
}  // namespace kbt::test

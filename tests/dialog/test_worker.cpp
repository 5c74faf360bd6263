// The Update worker: DLog.txt, the result colour, updateBusy, and the
// image lock that StartUpdateWorker keeps for the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "dialog/update_worker.h"
#include "run_fixture.h"

namespace kbt::test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so a "\r\n" ending stays two bytes. A file that cannot be
// opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test runs with a fresh temporary folder as the current folder. UpdateWorker's DLog.txt is
// then found at dir / "DLog.txt".
class WorkerTest : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    oldDir = fs::current_path();
    // The process id and the test name keep parallel test processes, and the tests of one run, out
    // of each other's folders.
    dir = fs::temp_directory_path() /
          ("kbt-worker-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    fs::current_path(dir);
    // Set before each run so that every test can check that the worker cleared it.
    state.updateBusy = true;
  }
  void TearDown() override {
    // The old folder is restored first, so that later tests never run inside a folder that has
    // been removed.
    fs::current_path(oldDir);
    fs::remove_all(dir);
    RunFixture::TearDown();
  }
  // Prepares another run on the same fixture. updateBusy is set again because the previous run
  // left it false.
  void Rediscover() {
    ASSERT_TRUE(DiscoverUpdateDevice(state, bus));
    StartProgress();
    state.updateBusy = true;
  }

  fs::path oldDir, dir;
};

TEST_F(WorkerTest, LogHoldsOnlyTheLastResultAsSixBytes) {
  state.deviceReady = true;
  UpdateWorker(state, bus);
  EXPECT_EQ(ReadFile(dir / "DLog.txt"), "PASS\r\n");
  Rediscover();
  UpdateWorker(state, bus);
  EXPECT_EQ(ReadFile(dir / "DLog.txt"), "PASS\r\n");
  Rediscover();
  // With these faults the third run fails. The log is rewritten to FAIL, not appended to.
  bus.SetFaults({.failFrom = 1});
  UpdateWorker(state, bus);
  EXPECT_EQ(ReadFile(dir / "DLog.txt"), "FAIL\r\n");
  EXPECT_FALSE(state.updateBusy);
  const auto events = outputs->Events();
  // Each of the two passing runs gave one green colour event. The failing run's colour comes last.
  EXPECT_EQ(std::count(events.begin(), events.end(), "colour 00ff00"), 2);
  EXPECT_EQ(events.back(), "colour 0000ff");
}

TEST_F(WorkerTest, ColourOnlyWhileTheDeviceIsReady) {
  state.deviceReady = false;  // a removal during the run reset the dialog
  UpdateWorker(state, bus);
  EXPECT_EQ(ReadFile(dir / "DLog.txt"), "PASS\r\n");
  // rfind with start position 0 tests for a prefix: no event may begin with "colour".
  for (const auto& e : outputs->Events()) EXPECT_EQ(e.rfind("colour", 0), std::string::npos);
  EXPECT_EQ(g_ButtonFillColor, kColorLightGrey);
  EXPECT_FALSE(state.updateBusy);
}

TEST_F(WorkerTest, UnwritableLogIsLostSilently) {
  // A folder in the log's place refuses the file on every system, even to root.
  fs::create_directory(dir / "DLog.txt");
  state.deviceReady = true;
  UpdateWorker(state, bus);
  EXPECT_TRUE(fs::is_directory(dir / "DLog.txt"));
  EXPECT_EQ(g_ButtonFillColor, kColorGreen);
  EXPECT_FALSE(state.updateBusy);
}

TEST_F(WorkerTest, RunKeepsTheImageUntilItEnds) {
  std::atomic<bool> inRun{false};
  std::atomic<bool> goOn{false};
  // Only the 2000 ms sleep blocks. It signals that the run is under way, then spins until the test
  // sets goOn.
  RecordedSleep blocking([&](unsigned ms) {
    if (ms != 2000) return;
    inRun = true;
    while (!goOn) std::this_thread::yield();  // until the test lets the run go on
  });
  state.sleep = blocking.Function();
  state.deviceReady = true;
  // The test takes the image lock itself and moves it into StartUpdateWorker, which holds it for
  // the whole run.
  std::unique_lock<std::mutex> image(state.imageMutex);
  StartUpdateWorker(dialog.shared, bus, std::move(image));
  while (!inRun) std::this_thread::yield();
  // A second Start now finds the image taken.
  EXPECT_FALSE(state.imageMutex.try_lock());
  goOn = true;
  // After the workers are idle the lock must be free again. try_lock succeeds, and the unlock
  // below leaves the mutex unheld for the fixture's teardown.
  WaitForWorkersIdle(state);
  ASSERT_TRUE(state.imageMutex.try_lock());
  state.imageMutex.unlock();
  EXPECT_EQ(ReadFile(dir / "DLog.txt"), "PASS\r\n");
  EXPECT_EQ(g_ButtonFillColor, kColorGreen);
  EXPECT_FALSE(state.updateBusy);
}

}  // namespace
}  // namespace kbt::test

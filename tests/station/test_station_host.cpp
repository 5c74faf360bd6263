// The station's host: each refusal with its exit code, the same for every
// front, and a station put together from its options and run over
// simulated keyboards, as `kbupdate station` and the windows run it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "device/device_events.h"
#include "platform/file.h"
#include "sim/sim_hub.h"
#include "station/station_host.h"
#include "station/unit_store.h"
#include "tests/station/station_test_files.h"

namespace kbt::test {
namespace {

const std::string kDemoFirmware = KB_SOURCE_DIR "/res/demo/firmware.hex";

class NoSink : public StationSink {
 public:
  void Update(const StationStatus&, const StationEvent&) override {}
};

TEST(StationHostTest, EachRefusalHasItsExitCode) {
  const std::pair<StationRefusal, int> cases[] = {
      {StationRefusal::None, 0},
      {StationRefusal::Usage, 2},
      {StationRefusal::NoDatabase, 2},
      {StationRefusal::DatabaseUsage, 2},
      {StationRefusal::FirmwareUnreadable, 3},
      {StationRefusal::LogUnusable, 4},
      {StationRefusal::DatabaseRefused, 4},
      {StationRefusal::BusLogUnusable, 4},
      {StationRefusal::NoSignature, 5},
      {StationRefusal::NoHid, 7},
  };
  for (const auto& [refusal, code] : cases)
    EXPECT_EQ(ExitCodeValue(ExitCodeOf(refusal)), code) << static_cast<int>(refusal);
}

// Each step refuses what it cannot use, says why, and leaves no results
// log behind when the start is refused before the log.
TEST(StationHostTest, TheStartRefusesWhatItCannotUse) {
  TempDir dir;
  const fs::path bare = dir.path / "bare.hex";
  std::ofstream(bare, std::ios::binary) << ":00000001FF\n";  // converts, holds no signature
  const fs::path other = dir.path / "other.csv";
  std::ofstream(other, std::ios::binary) << "when,where\n";
  struct Case {
    const char* name;
    fs::path hex;
    fs::path log;
    std::string busLog;
    StationRefusal refusal;
    const char* saying;
  } cases[] = {
      {"missing firmware", dir.path / "none.hex", dir.path / "r.csv", "",
       StationRefusal::FirmwareUnreadable, "cannot open"},
      {"no signature", bare, dir.path / "r.csv", "", StationRefusal::NoSignature,
       "holds no firmware signature"},
      {"log of another header", kDemoFirmware, other, "", StationRefusal::LogUnusable,
       "results log: "},
      {"bus log in a missing folder", kDemoFirmware, dir.path / "r.csv",
       (dir.path / "none" / "bus.txt").string(), StationRefusal::BusLogUnusable, "--bus-log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationOptions options;
    options.log = c.log.string();
    options.busLog = c.busLog;
    StationHost host(options, {});
    StationRefusal r =
        host.LoadFirmwareImage(platform::PathFromArgument(c.hex.string().c_str()), c.hex.string());
    if (r == StationRefusal::None) r = host.OpenRecords();
    EXPECT_EQ(r, c.refusal);
    EXPECT_NE(host.Refusal().find(c.saying), std::string::npos) << host.Refusal();
    if (c.refusal == StationRefusal::FirmwareUnreadable ||
        c.refusal == StationRefusal::NoSignature) {
      EXPECT_FALSE(fs::exists(c.log));
    }
  }
  EXPECT_EQ(ReadFile(other), "when,where\n");

  // --db where this build has no database is refused before anything else.
  StationOptions options;
  options.db = "host=nowhere";
  StationHost host(options, {});
  EXPECT_EQ(host.CheckOptions(),
            MissingDatabaseSupport() ? StationRefusal::NoDatabase : StationRefusal::None);
}

// Two simulated keyboards, two units: both in the log under the firmware's
// name, the bus log written, and the exit code each front gives the run.
TEST(StationHostTest, RunsAStationOverSimulatedKeyboards) {
  TempDir dir;
  StationOptions options;
  options.log = (dir.path / "r.csv").string();
  options.busLog = (dir.path / "bus.txt").string();
  options.count = 2;
  std::vector<std::string> said;
  StationHost host(options, {[&said](const std::string& line) { said.push_back(line); },
                             [&said](const std::string& line) { said.push_back(line); }});
  ASSERT_EQ(host.CheckOptions(), StationRefusal::None);
  ASSERT_EQ(
      host.LoadFirmwareImage(platform::PathFromArgument(kDemoFirmware.c_str()), kDemoFirmware),
      StationRefusal::None)
      << host.Refusal();
  EXPECT_EQ(host.FirmwareName(), L"firmware.hex");
  ASSERT_EQ(host.OpenRecords(), StationRefusal::None) << host.Refusal();

  DeviceEventQueue events;  // outlives the hub that feeds it
  sim::SimHub hub(2);
  hub.SetEventCallback([&events](const DeviceEvent& e) { events.Push(e); });
  NoSink sink;
  StationRunner& runner = host.MakeRunner(hub, &events, &sink);
  runner.Run();
  host.SendWaiting();

  const auto records = Records(dir.path / "r.csv");
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i][kResult], "PASS");
    EXPECT_EQ(records[i][kFirmware], "firmware.hex");
  }
  EXPECT_NE(ReadFile(dir.path / "bus.txt").find("sim-2 unit"), std::string::npos);
  EXPECT_EQ(host.Outcome(StationStop::None), StationExitCode::Ok);
  EXPECT_EQ(host.Outcome(StationStop::Terminated), StationExitCode::Terminated);
  EXPECT_EQ(host.Outcome(StationStop::Interrupted), StationExitCode::Interrupted);
  EXPECT_TRUE(said.empty());
}

}  // namespace
}  // namespace kbt::test

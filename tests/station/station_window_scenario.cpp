#include "tests/station/station_window_scenario.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_events.h"
#include "image/firmware_image.h"
#include "sim/sim_hub.h"

namespace kbt::test {

void ShowsTheDatabaseAwayWithItsRowsWaitingThenConnected(StationWindowDriver& window) {
  StationStatus status;
  window.Show(status);
  EXPECT_EQ(window.DatabaseLine(), "");  // no --db: no line
  UnitStoreStatus d;
  d.server = "line@db1:5432/units";
  d.reason = "server closed the connection";
  d.waiting = 12;
  status.database = d;
  window.Show(status);
  const std::string away = window.DatabaseLine();
  EXPECT_NE(away.find("line@db1:5432/units away since"), std::string::npos) << away;
  EXPECT_NE(away.find("server closed the connection"), std::string::npos) << away;
  EXPECT_NE(away.find("12 rows waiting"), std::string::npos) << away;
  status.database->state = UnitStoreStatus::State::Connected;
  status.database->waiting = 0;
  window.Show(status);
  EXPECT_EQ(window.DatabaseLine(), "Database: connected to line@db1:5432/units");
}

void ClosingDuringRunsEndsThemAsInterrupted(StationWindowDriver& window) {
  struct Recorder : UnitRecorder {
    HidResult Record(const StationUnitResult& r) override {
      std::lock_guard lock(mutex);
      reasons.push_back(r.reason);
      return HidResult::Ok();
    }
    std::mutex mutex;
    std::vector<std::string> reasons;
  } recorder;
  std::vector<std::uint8_t> image(kImageSize, 0x5A);
  DeviceEventQueue events;
  sim::SimBusOptions bus;
  bus.reenumerateDelayMs = 20;
  sim::SimHub hub(2, sim::SimMode::Update, bus);
  hub.SetEventCallback([&events](const DeviceEvent& e) { events.Push(e); });
  std::uint16_t counter = 1;
  StationRunner runner(hub, &events, image.data(), [&counter] { return counter++; }, &recorder,
                       window.Sink(), {});
  bool running = false;
  window.OnShown([&](const StationStatus& status) { running = running || status.running == 2; });
  window.Start(runner);
  // Closing comes in the runs' wait after Begin; the window is closed
  // whatever came, so that the runner ends before it goes.
  const bool both = window.RunUntil([&] { return running; }, std::chrono::seconds(10));
  const auto closing = std::chrono::steady_clock::now();
  window.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
  EXPECT_TRUE(window.Closed());
  ASSERT_TRUE(both) << "the two runs were never in progress at once";
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.reasons.size(), 2u);
  for (const std::string& reason : recorder.reasons) EXPECT_EQ(reason, "interrupted");
}

}  // namespace kbt::test

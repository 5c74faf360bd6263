// The station window on the offscreen platform: its tiles take the Start
// button's colours and the UNPLUG mark from the runner's status; the tiles
// fill the window's width and scroll; and the scenarios the Win32 window's
// tests share: the database's state shown as the runner reports it, and
// closing it during runs, which ends them recorded as interrupted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "station/station_runner.h"
#include "tests/station/station_tile_fixture.h"
#include "tests/station/station_window_scenario.h"
#include "ui/qt/station_window.h"
#include "ui/qt/status_button_widget.h"
#include "ui/status_outputs.h"

namespace kbt {
namespace {

using test::SampleTile;

// The tiles in the order they were made (they have no meta-object of their
// own, so findChildren cannot tell them from other frames).
std::vector<StationTileWidget*> Tiles(QWidget& window) {
  std::vector<StationTileWidget*> out;
  for (QFrame* frame : window.findChildren<QFrame*>())
    if (auto* tile = dynamic_cast<StationTileWidget*>(frame)) out.push_back(tile);
  return out;
}

TEST(StationWindow, TilesTakeTheStartButtonColoursAndTheUnplugMark) {
  StationWindow window(QStringLiteral("FW.hex"), QStringLiteral("/tmp/r.csv"));
  StationStatus status;
  status.tiles = {SampleTile("sim-1", SlotState::Waiting), SampleTile("sim-2", SlotState::Updating),
                  SampleTile("sim-3", SlotState::Finished, true),
                  SampleTile("sim-4", SlotState::DoneUnplug, false)};
  window.Show(status);
  const struct {
    ColorRef colour;
    bool unplug;
  } want[] = {
      {kColorLightGrey, false}, {kColorYellow, false}, {kColorGreen, false}, {kColorRed, true}};
  const auto tiles = Tiles(window);
  ASSERT_EQ(tiles.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tiles[i]->palette().color(QPalette::Window), ToQColor(want[i].colour));
    bool unplugShown = false;
    for (QLabel* label : tiles[i]->findChildren<QLabel*>())
      if (label->text() == QStringLiteral("UNPLUG")) unplugShown = !label->isHidden();
    EXPECT_EQ(unplugShown, want[i].unplug);
  }
  // A place seen later gets a tile of its own; the others keep theirs.
  status.tiles.push_back(SampleTile("sim-5", SlotState::Waiting));
  window.Show(status);
  EXPECT_EQ(Tiles(window).size(), 5u);
}

// The tiles take as many columns as the window's width holds, in the order
// of their places, and the rows that do not fit scroll rather than stretch
// the window.
TEST(StationWindow, TilesFillTheWidthAndScroll) {
  const struct {
    int places;
    QSize window;
    int columns;
    bool scrolls;
  } cases[] = {
      {4, {960, 600}, 4, false},
      {8, {960, 600}, 4, false},
      {64, {1280, 1000}, 8, false},
      {64, {700, 600}, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.places);
    StationWindow window(QStringLiteral("FW.hex"), QStringLiteral("/tmp/r.csv"));
    window.resize(c.window);
    window.show();
    StationStatus status;
    std::vector<std::string> names;
    for (int k = 1; k <= c.places; ++k) names.push_back("sim-" + std::to_string(k));
    for (const std::string& n : names)
      status.tiles.push_back(SampleTile(n.c_str(), SlotState::Updating));
    window.Show(status);
    QApplication::processEvents();
    const auto tiles = Tiles(window);
    ASSERT_EQ(tiles.size(), static_cast<std::size_t>(c.places));
    int columns = 0;
    while (columns < c.places && tiles[columns]->y() == tiles[0]->y()) ++columns;
    EXPECT_EQ(columns, c.columns);
    for (int i = 1; i < c.places; ++i)
      EXPECT_TRUE(tiles[i]->y() > tiles[i - 1]->y() || tiles[i]->x() > tiles[i - 1]->x()) << i;
    EXPECT_EQ(window.size(), c.window);
    auto* scroll = window.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The scroll area sizes its widget only after the layouts below it.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_EQ(scroll->widget()->height() > scroll->viewport()->height(), c.scrolls);
  }
}

// The Qt window's part of the shared scenarios: its events run by Qt's
// loop, closed as the close box closes it.
class QtStationWindowDriver : public test::StationWindowDriver {
 public:
  QtStationWindowDriver() : window_(QStringLiteral("FW.hex"), QStringLiteral("r.csv")) {
    window_.show();
  }
  StationSink* Sink() override { return window_.Sink(); }
  void Start(StationRunner& runner) override { window_.Start(runner); }
  void OnShown(std::function<void(const StationStatus&)> shown) override {
    window_.onEvent = [shown](const StationStatus& status, const StationEvent&) { shown(status); };
  }
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    return QTest::qWaitFor(done, static_cast<int>(limit.count()));
  }
  void Show(const StationStatus& status) override { window_.Show(status); }
  // The line that starts with "Database", if any is shown.
  std::string DatabaseLine() override {
    for (QLabel* label : window_.findChildren<QLabel*>())
      if (!label->isHidden() && label->text().startsWith(QStringLiteral("Database")))
        return label->text().toStdString();
    return {};
  }
  void Close() override { window_.close(); }
  bool Closed() override { return !window_.isVisible(); }

 private:
  StationWindow window_;
};

TEST(StationWindow, ShowsTheDatabaseAwayWithItsRowsWaitingThenConnected) {
  QtStationWindowDriver window;
  test::ShowsTheDatabaseAwayWithItsRowsWaitingThenConnected(window);
}

TEST(StationWindow, ClosingDuringRunsEndsThemAsInterrupted) {
  QtStationWindowDriver window;
  test::ClosingDuringRunsEndsThemAsInterrupted(window);
}

}  // namespace
}  // namespace kbt

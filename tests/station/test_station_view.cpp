// The station's view: what every front end shows of a place in each of its
// states (the windows' texts and colours, the terminal's line), the totals
// and state lines, the database line, and how places lie by width.
#include <gtest/gtest.h>

#include <string>

#include "station/station_view.h"
#include "tests/station/station_tile_fixture.h"
#include "ui/status_outputs.h"

namespace kbt {
namespace {

StationTile Tile(SlotState state, std::optional<bool> pass = {}) {
  return test::SampleTile("sim-2", state, pass);
}

TEST(StationView, EachPlaceStateHasItsTextsAndColour) {
  StationTile notTaken = Tile(SlotState::Waiting);
  StationTile empty = Tile(SlotState::Waiting);
  empty.slot.present = false;
  StationTile overrun = Tile(SlotState::Updating);
  overrun.steps = 40;  // repeated blocks: the bar stays full
  StationTile unrecorded = Tile(SlotState::Finished, true);
  unrecorded.slot.recorded = false;
  const struct {
    const char* name;
    StationTile tile;
    Rgb fill;
    const char* unit;
    const char* state;
    bool bar, unplug;
    int steps;
    const char* line;  // the terminal's
  } cases[] = {
      {"waiting, empty", empty, kTileWaiting, "", "waiting", false, false, 5,
       "sim-2        waiting"},
      {"waiting, a keyboard not taken", notTaken, kTileWaiting, "", "waiting (not taken)", false,
       false, 5, "sim-2        waiting (not taken)"},
      {"updating", Tile(SlotState::Updating), kTileUpdating, "unit 3  SIM-2-0003",
       "updating: program block 3", true, false, 5,
       "sim-2        unit 3 (SIM-2-0003)  updating [#####............] program block 3"},
      {"updating past the bar's end", overrun, kTileUpdating, "unit 3  SIM-2-0003",
       "updating: program block 3", true, false, 17,
       "sim-2        unit 3 (SIM-2-0003)  updating [#################] program block 3"},
      {"passed", Tile(SlotState::Finished, true), kTilePass, "unit 3  SIM-2-0003", "PASS  3.4 s",
       false, false, 5, "sim-2        unit 3 (SIM-2-0003)  PASS 3.4 s"},
      {"failed", Tile(SlotState::Finished, false), kTileFail, "unit 3  SIM-2-0003",
       "FAIL: verify block 6 differs", false, false, 5,
       "sim-2        unit 3 (SIM-2-0003)  FAIL 3.4 s: verify block 6 differs"},
      {"passed, back: unplug", Tile(SlotState::DoneUnplug, true), kTilePass, "unit 3  SIM-2-0003",
       "PASS  3.4 s", false, true, 5,
       "sim-2        unit 3 (SIM-2-0003)  PASS 3.4 s  -- done, unplug"},
      {"failed, back: unplug", Tile(SlotState::DoneUnplug, false), kTileFail, "unit 3  SIM-2-0003",
       "FAIL: verify block 6 differs", false, true, 5,
       "sim-2        unit 3 (SIM-2-0003)  FAIL 3.4 s: verify block 6 differs  -- done, unplug"},
      // No PASS in capitals on the terminal for a unit the log does not have.
      {"passed, not in the log", unrecorded, kTilePass, "unit 3  SIM-2-0003", "PASS  3.4 s", false,
       false, 5,
       "sim-2        unit 3 (SIM-2-0003)  not recorded (the run passed after 3.4 s; its log line "
       "could not be written)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TileView v = ViewOfTile(c.tile);
    EXPECT_EQ(v.location, "sim-2");
    EXPECT_EQ(v.fill, c.fill);
    EXPECT_EQ(v.ink, kTileInk);
    EXPECT_EQ(v.unit, c.unit);
    EXPECT_EQ(v.state, c.state);
    EXPECT_EQ(v.bar, c.bar);
    EXPECT_EQ(v.unplug, c.unplug);
    EXPECT_EQ(v.steps, c.steps);
    EXPECT_EQ(v.barSteps, UpdateSession::kRunSteps);
    EXPECT_EQ(v.line, c.line);
  }
}

// The windows' tiles read like the dialog's Start button: the same colours.
TEST(StationView, TileColoursAreTheStartButtons) {
  const auto colorRef = [](Rgb c) { return static_cast<ColorRef>(c.r | (c.g << 8) | (c.b << 16)); };
  EXPECT_EQ(colorRef(kTileWaiting), kColorLightGrey);
  EXPECT_EQ(colorRef(kTileUpdating), kColorYellow);
  EXPECT_EQ(colorRef(kTilePass), kColorGreen);
  EXPECT_EQ(colorRef(kTileFail), kColorRed);
}

TEST(StationView, TotalsAndStateLines) {
  StationStatus status;
  status.passed = 5;
  status.failed = 1;
  status.running = 2;
  status.unitsPerHour = 412.34;
  const struct {
    const char* name;
    bool tiles, taking;
    int running;
    const char* state;
    const char* totalsLine;
  } cases[] = {
      {"no keyboard yet", false, true, 2, "Waiting for keyboards...",
       "PASS 5  FAIL 1  running 2  units/hour 412.3"},
      {"working", true, true, 2, "", "PASS 5  FAIL 1  running 2  units/hour 412.3"},
      {"stopping", true, false, 2, "Stopping: finishing the runs in progress",
       "PASS 5  FAIL 1  running 2  units/hour 412.3  (taking no new units)"},
      {"stopped", true, false, 0, "Stopped: no new units are taken",
       "PASS 5  FAIL 1  running 0  units/hour 412.3  (taking no new units)"},
      {"stopped before any keyboard", false, false, 0, "Stopped: no new units are taken",
       "PASS 5  FAIL 1  running 0  units/hour 412.3  (taking no new units)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status.tiles.clear();
    if (c.tiles) status.tiles.push_back(Tile(SlotState::Updating));
    status.taking = c.taking;
    status.running = c.running;
    const StationView v = ViewOf(status);
    EXPECT_EQ(v.totals, "PASS 5    FAIL 1    412.3 units/hour");
    EXPECT_EQ(v.totalsLine, c.totalsLine);
    EXPECT_EQ(v.state, c.state);
    EXPECT_EQ(v.tiles.size(), status.tiles.size());
    EXPECT_FALSE(v.database);  // no database, no line
  }
}

TEST(StationView, DatabaseLineSaysTheRowsWaiting) {
  UnitStoreStatus d;
  d.server = "line@db1:5432/units";
  d.awaySince = std::chrono::system_clock::now();
  d.reason = "server closed the connection";
  const std::string since = TimeOfDay(d.awaySince);
  ASSERT_EQ(since.size(), 8u) << since;  // HH:MM:SS
  const struct {
    const char* name;
    UnitStoreStatus::State state;
    std::size_t waiting, unreadable, refused;
    std::string text;
    bool alert;
  } cases[] = {
      {"connected, all sent", UnitStoreStatus::State::Connected, 0, 0, 0,
       "connected to line@db1:5432/units", false},
      {"connected, sending", UnitStoreStatus::State::Connected, 3, 0, 0,
       "connected to line@db1:5432/units, sending 3 rows", false},
      {"away", UnitStoreStatus::State::Away, 12, 0, 0,
       "line@db1:5432/units away since " + since +
           " (server closed the connection), 12 rows waiting",
       true},
      {"away, nothing waiting", UnitStoreStatus::State::Away, 0, 0, 0,
       "line@db1:5432/units away since " + since +
           " (server closed the connection), 0 rows waiting",
       true},
      {"refused", UnitStoreStatus::State::Refused, 4, 0, 0,
       "line@db1:5432/units refuses the station since " + since +
           " (server closed the connection), 4 rows waiting",
       true},
      {"connected, rows never sent", UnitStoreStatus::State::Connected, 0, 2, 0,
       "connected to line@db1:5432/units; 2 rows not sendable (see the notes)", false},
      {"connected, rows refused", UnitStoreStatus::State::Connected, 0, 0, 3,
       "connected to line@db1:5432/units; 3 rows refused by the server (see the notes)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    d.state = c.state;
    d.waiting = c.waiting;
    d.unreadable = c.unreadable;
    d.refused = c.refused;
    EXPECT_EQ(DatabaseText(d), c.text);
    StationStatus status;
    status.database = d;
    const StationView v = ViewOf(status);
    ASSERT_TRUE(v.database);
    EXPECT_EQ(v.database->text, "Database: " + c.text);
    EXPECT_EQ(v.database->alert, c.alert);
  }
}

// Columns as the width holds, never more than the places; smaller tiles
// from 17 places on; places row by row.
TEST(StationView, LayoutByWidth) {
  const TileSizes sizes;  // 220 x 150, 146 x 100 compact, gap 6
  const struct {
    int places, width;
    int columns, rows;
    bool compact;
  } cases[] = {
      {1, 900, 1, 1, false},                           // one place: one column, however wide
      {4, 900, 4, 1, false},                           // 4 x 220 + 3 x 6 = 898
      {4, 897, 3, 2, false},                           // a pixel short of four
      {4, 100, 1, 4, false},                           // narrower than a tile: still one column
      {8, 940, 4, 2, false},                           // the eight places of the demo
      {16, 1250, 5, 4, false},                         // 16: still full size
      {17, 1250, 8, 3, true},                          // 17: compact
      {64, 1242, 8, 8, true},                          // 8 x 146 + 7 x 6 = 1210: a 1280 wide window
      {64, 660, 4, 16, true},  {0, 900, 1, 0, false},  // nothing yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.places) + " places, " + std::to_string(c.width) + " wide");
    const StationLayout l = LayOutTiles(c.places, c.width, sizes);
    EXPECT_EQ(l.columns, c.columns);
    EXPECT_EQ(l.rows, c.rows);
    EXPECT_EQ(l.compact, c.compact);
    const int tileHeight = c.compact ? 100 : 150;
    EXPECT_EQ(l.Height(), c.rows == 0 ? 0 : c.rows * tileHeight + (c.rows - 1) * 6);
    // Every place in its own box, inside the width, in reading order; the
    // last one on the last row.
    for (int p = 0; p < c.places; ++p) {
      const TileBox b = l.Box(p, c.width);
      EXPECT_EQ(b.top, l.Row(p) * (tileHeight + 6)) << p;
      EXPECT_EQ(b.height, tileHeight) << p;
      EXPECT_GE(b.width, c.compact ? 146 : 220) << p;
      if (l.columns * l.tileWidth + (l.columns - 1) * 6 <= c.width) {
        EXPECT_LE(b.left + b.width, c.width) << p;
      }
      if (l.Column(p) > 0) {
        const TileBox before = l.Box(p - 1, c.width);
        EXPECT_EQ(b.left, before.left + before.width + 6) << p;  // one gap between
      }
    }
    if (c.places > 0) {
      EXPECT_EQ(l.Row(c.places - 1), c.rows - 1);
    }
  }
  // The columns share the width they are given: the last ends at its edge.
  const StationLayout four = LayOutTiles(4, 900, sizes);
  const TileBox last = four.Box(3, 1000);
  EXPECT_EQ(last.left + last.width, 1000);
}

}  // namespace
}  // namespace kbt

// What an operator sees of the station, worked out once for every front end
// (the terminal's redraw and lines, the Qt window, the Win32 window): each
// place's texts and colours, the totals, the state line, the database line,
// and how the places lie in a window of a given width. A front end only
// draws what this gives; it maps no station state to a word or a colour of
// its own. Texts are UTF-8; colours are RGB values.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/station_runner.h"
#include "station/unit_store_status.h"

namespace kbt {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The Start button's colours (ui/status_outputs.h), so that a place reads
// like the dialog: light grey waiting, yellow updating, green PASS, red FAIL.
inline constexpr Rgb kTileWaiting{0xF3, 0xF3, 0xF3};
inline constexpr Rgb kTileUpdating{0xFF, 0xFF, 0x00};
inline constexpr Rgb kTilePass{0x00, 0xFF, 0x00};
inline constexpr Rgb kTileFail{0xFF, 0x00, 0x00};
inline constexpr Rgb kTileInk{0x00, 0x00, 0x00};
// A line that needs the operator (the database away).
inline constexpr Rgb kAlertInk{0xB0, 0x00, 0x00};

// One place.
struct TileView {
  std::string location;  // "sim-1"
  std::string unit;      // "unit 3  SIM-2-0003"; empty while waiting (the last unit has gone)
  std::string state;     // "waiting", "updating: program block 3", "PASS  3.4 s", "FAIL: reason"
  Rgb fill = kTileWaiting;
  Rgb ink = kTileInk;
  bool bar = false;  // a progress bar, while updating
  int steps = 0;     // of barSteps, never more
  int barSteps = UpdateSession::kRunSteps;
  bool unplug = false;  // the framed UNPLUG mark: the finished unit can go
  // The terminal's line for the place:
  // "sim-1        unit 3 (SIM-2-0003)  updating [#####............] program block 3".
  std::string line;
};

// The database's line, where the station has a database.
struct DatabaseView {
  std::string text;    // "Database: connected to u@h:5432/line", "Database: u@h... away since ..."
  bool alert = false;  // away or refused: drawn in kAlertInk, bold
};

struct StationView {
  std::vector<TileView> tiles;  // in the order of the status's tiles
  std::string totals;           // "PASS 5    FAIL 1    412.3 units/hour"
  // The terminal's totals: "PASS 5  FAIL 1  running 2  units/hour 412.3".
  std::string totalsLine;
  std::string
      state;  // below the tiles: waiting for the first keyboard, stopping, stopped; or empty
  std::optional<DatabaseView> database;
};

TileView ViewOfTile(const StationTile& tile);
StationView ViewOf(const StationStatus& status);

// The words of a few lines the terminal prints beside its redraw (one line
// per event): "unit 3 (SIM-2-0003)", "PASS 3.4 s", "FAIL 3.4 s: reason", or
// that the unit is not in the results log.
std::string UnitLabel(const StationSlot& slot);
std::string ResultLabel(const StationSlot& slot);
// "connected to u@h:5432/line, sending 3 rows", "u@h:5432/line away since
// 14:05:09 (why), 12 rows waiting", with the rows that are never sent and
// those the server refused.
std::string DatabaseText(const UnitStoreStatus& status);
// The local time of day of `time`, "14:05:09".
std::string TimeOfDay(std::chrono::system_clock::time_point time);

// How the places lie in a window: the tiles' least size (smaller ones for a
// bench of many places), as many columns as a width holds, in the order of
// the places, row by row.
struct TileSizes {
  int width = 220, height = 150;
  int compactWidth = 146, compactHeight = 100;
  int compactFrom = 17;  // places from which the tiles are drawn smaller
  int gap = 6;           // between tiles, across and down
};

struct TileBox {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const TileBox&) const = default;
};

struct StationLayout {
  int places = 0;
  int columns = 1;
  int rows = 0;
  bool compact = false;
  int tileWidth = 0, tileHeight = 0;  // the least size
  int gap = 0;

  int Column(int place) const { return place % columns; }
  int Row(int place) const { return place / columns; }
  // Where `place` is drawn when the columns share `width` (at least the
  // width the layout was made for): as wide as the columns share, as high
  // as the least size.
  TileBox Box(int place, int width) const;
  // From the first row's top to the last row's bottom.
  int Height() const;
};

// `places` tiles in `width` pixels: as many columns as the width holds, at
// least one and no more than there are places.
StationLayout LayOutTiles(int places, int width, const TileSizes& sizes = {});

}  // namespace kbt

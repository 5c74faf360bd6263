// Numbers are written with std::to_chars, not printf: a front end may run
// under a locale (Qt sets the user's) whose decimal mark is a comma, and
// the station's texts are the same everywhere.
#include "station/station_view.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "station/results_log_platform.h"

namespace kbt {
namespace {

// Fixed notation with one decimal, independent of the locale: 3.421 becomes "3.4".
std::string Decimal(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  return std::string(text, end.ptr);
}

// For example, 3421 ms gives "3.4".
std::string Seconds(std::int64_t ms) {
  return Decimal(static_cast<double>(ms) / 1000.0);
}

// A result that was never set counts as a fail.
bool Passed(const StationSlot& slot) {
  return slot.pass.value_or(false);
}

// Finished and DoneUnplug share a colour. The return after the switch covers a state value outside
// the enum.
Rgb FillOf(const StationSlot& slot) {
  switch (slot.state) {
    case SlotState::Waiting:
      return kTileWaiting;
    case SlotState::Updating:
      return kTileUpdating;
    case SlotState::Finished:
    case SlotState::DoneUnplug:
      return Passed(slot) ? kTilePass : kTileFail;
  }
  return kTileWaiting;
}

std::string WindowState(const StationTile& tile) {
  const StationSlot& slot = tile.slot;
  switch (slot.state) {
    case SlotState::Waiting:
      return slot.present ? "waiting (not taken)" : "waiting";
    case SlotState::Updating:
      return "updating: " + tile.activity;
    case SlotState::Finished:
    case SlotState::DoneUnplug:
      // Two spaces after PASS, unlike ResultLabel's one.
      return Passed(slot) ? "PASS  " + Seconds(slot.endedAtMs - slot.startedAtMs) + " s"
                          : "FAIL: " + slot.reason;
  }
  return {};
}

// The location in a column of 12 characters, as the terminal lines them up.
std::string Padded(const std::string& location) {
  // A location of 12 or more characters is kept whole. "sim-1" gets seven pad spaces plus the
  // separator, 13 characters in all.
  std::string out = location;
  if (out.size() < 12) out.resize(12, ' ');
  return out + ' ';
}

// `steps` must lie in 0..kRunSteps, because the bar is that many '#' characters followed by the
// rest as '.'. ViewOfTile clamps the value before calling.
std::string TerminalLine(const StationTile& tile, int steps) {
  const StationSlot& slot = tile.slot;
  const std::string text = Padded(slot.location);
  switch (slot.state) {
    case SlotState::Waiting:
      return text + (slot.present ? "waiting (not taken)" : "waiting");
    case SlotState::Updating:
      return text + UnitLabel(slot) + "  updating [" + std::string(steps, '#') +
             std::string(UpdateSession::kRunSteps - steps, '.') + "] " + tile.activity;
    case SlotState::Finished:
      return text + UnitLabel(slot) + "  " + ResultLabel(slot);
    case SlotState::DoneUnplug:
      return text + UnitLabel(slot) + "  " + ResultLabel(slot) + "  -- done, unplug";
  }
  return text;
}

}  // namespace

std::string UnitLabel(const StationSlot& slot) {
  std::string text = "unit " + std::to_string(slot.unit);
  if (!slot.serial.empty()) text += " (" + slot.serial + ")";
  return text;
}

std::string ResultLabel(const StationSlot& slot) {
  // The duration runs from startedAtMs to endedAtMs, shown to one decimal of a second.
  const std::string s = Seconds(slot.endedAtMs - slot.startedAtMs);
  // In lower case: a script that counts PASS and FAIL lines counts only
  // units that are in the results log.
  if (!slot.recorded)
    return "not recorded (the run " + std::string(Passed(slot) ? "passed" : "failed") + " after " +
           s + " s; its log line could not be written)";
  if (Passed(slot)) return "PASS " + s + " s";
  return "FAIL " + s + " s: " + slot.reason;
}

TileView ViewOfTile(const StationTile& tile) {
  const StationSlot& slot = tile.slot;
  TileView view;
  view.location = slot.location;
  // Unit 0, or a waiting place, leaves the text empty. The serial follows two spaces here, where
  // UnitLabel puts it in parentheses.
  if (slot.unit > 0 && slot.state != SlotState::Waiting) {
    view.unit = "unit " + std::to_string(slot.unit);
    if (!slot.serial.empty()) view.unit += "  " + slot.serial;
  }
  view.state = WindowState(tile);
  view.fill = FillOf(slot);
  view.bar = slot.state == SlotState::Updating;
  // The clamped value feeds both the window's bar and the terminal line, so the two agree.
  view.steps = std::clamp(tile.steps, 0, view.barSteps);
  view.unplug = slot.state == SlotState::DoneUnplug;
  view.line = TerminalLine(tile, view.steps);
  return view;
}

std::string TimeOfDay(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{}, utc{};
  // The conversion failing gives an empty time in the database line.
  if (!LocalAndUtcTime(t, local, utc)) return {};  // the system's call (localtime_r, _s)
  char text[16];
  // "HH:MM:SS" is 8 characters plus the terminator, well inside 16.
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string DatabaseText(const UnitStoreStatus& s) {
  std::string text;
  if (s.state == UnitStoreStatus::State::Connected) {
    text = "connected to " + s.server;
    // While connected, the waiting rows show only when there are some; while away or refused they
    // always show.
    if (s.waiting > 0) text += ", sending " + std::to_string(s.waiting) + " rows";
  } else {
    const bool refused = s.state == UnitStoreStatus::State::Refused;
    text = s.server + (refused ? " refuses the station since " : " away since ") +
           TimeOfDay(s.awaySince) + " (" + s.reason + "), " + std::to_string(s.waiting) +
           " rows waiting";
  }
  if (s.unreadable > 0)
    text += "; " + std::to_string(s.unreadable) + " rows not sendable (see the notes)";
  if (s.refused > 0)
    text += "; " + std::to_string(s.refused) + " rows refused by the server (see the notes)";
  return text;
}

StationView ViewOf(const StationStatus& status) {
  StationView view;
  view.tiles.reserve(status.tiles.size());
  for (const StationTile& tile : status.tiles) view.tiles.push_back(ViewOfTile(tile));
  const std::string passed = std::to_string(status.passed);
  const std::string failed = std::to_string(status.failed);
  const std::string perHour = Decimal(status.unitsPerHour);
  view.totals = "PASS " + passed + "    FAIL " + failed + "    " + perHour + " units/hour";
  view.totalsLine = "PASS " + passed + "  FAIL " + failed + "  running " +
                    std::to_string(status.running) + "  units/hour " + perHour;
  // Stopped or stopping depends on whether runs remain. Taking units with no tiles means none seen
  // yet. Otherwise the state is empty.
  if (!status.taking) {
    view.totalsLine += "  (taking no new units)";
    view.state = status.running > 0 ? "Stopping: finishing the runs in progress"
                                    : "Stopped: no new units are taken";
  } else if (status.tiles.empty()) {
    view.state = "Waiting for keyboards...";
  }
  if (status.database) {
    DatabaseView database;
    database.text = "Database: " + DatabaseText(*status.database);
    // Any state other than Connected, whether away or refused, is drawn as an alert.
    database.alert = status.database->state != UnitStoreStatus::State::Connected;
    view.database = database;
  }
  return view;
}

TileBox StationLayout::Box(int place, int width) const {
  // The gaps come off the width, but the columns never share less than their least size. For 3
  // columns, a gap of 6 and width 700: shared = max(688, 660) = 688.
  const int shared = std::max(width - (columns - 1) * gap, columns * tileWidth);
  TileBox box;
  // Column c spans [c * shared / columns, (c + 1) * shared / columns): the
  // pixels left over by the division go to the columns in turn.
  const int c = Column(place);
  // Continuing that example: columns start at 0, 229 and 458 and are 229, 229 and 230 wide. Adding
  // c gaps gives lefts 0, 235 and 470, and the last ends at 700.
  const int left = c * shared / columns;
  box.left = left + c * gap;
  box.width = (c + 1) * shared / columns - left;
  box.top = Row(place) * (tileHeight + gap);
  box.height = tileHeight;
  return box;
}

int StationLayout::Height() const {
  // No rows give 0, not -gap.
  return rows == 0 ? 0 : rows * tileHeight + (rows - 1) * gap;
}

StationLayout LayOutTiles(int places, int width, const TileSizes& sizes) {
  StationLayout layout;
  layout.places = std::max(places, 0);
  // With the default sizes, 17 or more places use the smaller tiles.
  layout.compact = layout.places >= sizes.compactFrom;
  layout.tileWidth = layout.compact ? sizes.compactWidth : sizes.width;
  layout.tileHeight = layout.compact ? sizes.compactHeight : sizes.height;
  layout.gap = sizes.gap;
  // n columns need n tiles and n - 1 gaps.
  const int fit = (width + layout.gap) / (layout.tileWidth + layout.gap);
  // With no places, the column count is still 1 and rows stay 0.
  layout.columns = std::clamp(fit, 1, std::max(1, layout.places));
  // Rounds up: 7 places in 3 columns take 3 rows.
  layout.rows = (layout.places + layout.columns - 1) / layout.columns;
  return layout;
}

}  // namespace kbt

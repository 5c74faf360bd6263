/*
 * Shows each station event in one of three styles and, after the run, the totals. Update sends the
 * event to Draw for a terminal, Line for plain text or Json for one object per event, then hands
 * it to onEvent. Draw rewrites the whole block of tile lines in place: it remembers how many lines
 * it printed last time in drawnLines_ and when it last drew in lastDraw_, which lets it move the
 * cursor back up and throttle progress redraws. Totals is called once at the end; on a terminal it
 * forces a last redraw so the tiles show their final state above the totals text.
 */
#include "cli/station_display.h"

#include <cmath>
#include <cstdio>

#include "cli/console.h"
#include "cli/json_lines.h"
#include "station/results_log.h"
#include "station/station_view.h"

namespace kbt::cli {
namespace {

// The step count a full bar stands for, sent as "steps" next to each progress "step" so a reader
// of the JSON can work out how far a run has gone.
constexpr int kBarSteps = UpdateSession::kRunSteps;  // a bar full at the end of a run

// Milliseconds to seconds as a double, for display: 1500 ms gives 1.5.
double Seconds(std::int64_t ms) {
  return static_cast<double>(ms) / 1000.0;
}

// `text` cut to fewer than `columns` characters (UTF-8 counted by
// characters): a line the terminal wraps takes two rows, and the redraw,
// which moves up one row per line, would leave the rest of it behind. One
// column is left free, as some terminals wrap at a character in the last
// one.
std::string Fit(const std::string& text, int columns) {
  // A width of 1 or less is treated as unknown, and the text is shown uncut.
  if (columns <= 1) return text;
  int shown = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut always
    // falls before a lead byte and never splits a character. With columns 4, "abcdef" reaches
    // shown 4 at 'd' (i 3) and returns "abc", three characters.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++shown == columns) return text.substr(0, i);
  }
  // Fewer than `columns` characters: the text fits as it is.
  return text;
}

}  // namespace

void StationDisplay::Update(const StationStatus& status, const StationEvent& event) {
  switch (style_) {
    case Style::Terminal:
      // Notes would scroll the tiles away; the results log keeps each reason.
      Draw(status, event.kind != StationEvent::Kind::Progress);
      break;
    case Style::Lines:
      Line(status, event);
      break;
    case Style::Json:
      Json(status, event);
      break;
  }
  // Called only after the event was shown, whichever style is in use.
  if (onEvent) onEvent(event);
}

void StationDisplay::Draw(const StationStatus& status, bool force) {
  // Progress redraws at most 20 times a second; state changes at once.
  const auto now = std::chrono::steady_clock::now();
  // Only progress is throttled: with force false, a redraw within 50 ms of the last one is
  // skipped, and that later state appears with the next draw.
  if (!force && now - lastDraw_ < std::chrono::milliseconds(50)) return;
  lastDraw_ = now;
  // A set `columns` wins; otherwise the width is asked again at each redraw, so a resized window
  // takes effect on the next frame.
  const int width = columns > 0 ? columns : TerminalColumns(1);
  const StationView view = ViewOf(status);
  std::string out;
  // Moves the cursor up over the lines of the last frame so they are overwritten; on the first
  // draw drawnLines_ is 0 and nothing moves. Each line then starts with a carriage return and an
  // erase, so a shorter line leaves none of the old text behind.
  if (drawnLines_ > 0) out += Format("\x1b[%dA", drawnLines_);  // back to the first line
  for (const TileView& tile : view.tiles) out += "\r\x1b[2K" + Fit(tile.line, width) + "\n";
  out += "\r\x1b[2K" + Fit(view.totalsLine, width) + "\n";
  // The tile lines plus the totals line, and the database line below when there is one: exactly
  // the rows the next redraw must go back over.
  drawnLines_ = static_cast<int>(view.tiles.size()) + 1;
  if (status.database) {
    out += "\r\x1b[2K" + Fit("database: " + DatabaseText(*status.database), width) + "\n";
    ++drawnLines_;
  }
  // The whole frame is written with one fputs and flushed, so the terminal shows it at once.
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

void StationDisplay::Line(const StationStatus& status, const StationEvent& event) {
  const StationTile* tile = status.TileAt(event.location);
  std::string text;
  switch (event.kind) {
    case StationEvent::Kind::Slot:
      // Slot events are reported only for waiting and updating; the end of a unit and the unplug
      // prompt come from the Ended and Done events, so they are not said twice.
      if (!tile || tile->slot.state == SlotState::Finished) return;  // Ended said it
      if (tile->slot.state == SlotState::DoneUnplug) return;         // Done says it
      text = event.location + ": " +
             (tile->slot.state == SlotState::Updating ? UnitLabel(tile->slot) + " updating"
                                                      : std::string("waiting"));
      break;
    case StationEvent::Kind::Progress:
      // Progress lines would flood a log, so they are printed only at verbose level.
      if (CurrentVerbosity() != Verbosity::Verbose || !tile) return;
      text = event.location + ": " + tile->activity;
      break;
    case StationEvent::Kind::Ended:
      if (!tile) return;
      // PASS and FAIL in capitals only on the unit's own line, so that a
      // script may count them.
      text = event.location + ": " + UnitLabel(tile->slot) + " " + ResultLabel(tile->slot) +
             Format("  [%d passed, %d failed]", status.passed, status.failed);
      break;
    case StationEvent::Kind::Done:
      if (!tile || tile->slot.state != SlotState::DoneUnplug) return;
      text = event.location + ": done, unplug";
      break;
    case StationEvent::Kind::Note:
      text = event.location + ": " + event.text;
      break;
    case StationEvent::Kind::Stopping:
      text = "stopping: " + event.text + "; waiting for the runs in progress";
      break;
    case StationEvent::Kind::Database:
      if (!status.database) return;
      text = "database: " + DatabaseText(*status.database);
      break;
  }
  // Flushed after every line, so a program reading the pipe sees each event as it happens.
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void StationDisplay::Json(const StationStatus& status, const StationEvent& event) {
  const StationTile* tile = status.TileAt(event.location);
  cli::Json line;
  switch (event.kind) {
    case StationEvent::Kind::Slot:
      if (!tile) return;
      line = {{"type", "slot"},
              {"location", event.location},
              {"state", SlotStateName(tile->slot.state)},
              {"unit", tile->slot.unit},
              {"serial", tile->slot.serial}};
      break;
    case StationEvent::Kind::Progress:
      if (!tile) return;
      line = {{"type", "progress"},  {"location", event.location}, {"unit", tile->slot.unit},
              {"step", tile->steps}, {"steps", kBarSteps},         {"activity", tile->activity}};
      break;
    case StationEvent::Kind::Ended: {
      // The unit's line is built from the event's own result, not from the tile, which may already
      // show the next unit.
      const StationUnitResult& r = *event.result;
      line = {{"type", "unit"},
              {"time", IsoTime(r.ended)},
              {"location", r.location},
              {"unit", r.unit},
              {"serial", r.serial},
              {"result", r.pass ? "PASS" : "FAIL"},
              {"duration_ms", r.durationMs},
              {"counter", r.counter ? cli::Json(*r.counter) : cli::Json(nullptr)},
              {"reason", r.reason},
              {"recorded", r.recorded},
              {"passed", status.passed},
              {"failed", status.failed}};
      break;
    }
    case StationEvent::Kind::Done:
      line = {{"type", "done"}, {"location", event.location}};
      break;
    case StationEvent::Kind::Note:
      line = {{"type", "note"}, {"location", event.location}, {"text", event.text}};
      break;
    case StationEvent::Kind::Stopping:
      line = {{"type", "stopping"}, {"text", event.text}};
      break;
    case StationEvent::Kind::Database: {
      if (!status.database) return;
      const UnitStoreStatus& d = *status.database;
      // Every state other than Connected counts as away, Refused included; the state name tests
      // Refused first, and "since" is set only while away.
      const bool away = d.state != UnitStoreStatus::State::Connected;
      line = {{"type", "database"},
              {"state", d.state == UnitStoreStatus::State::Refused ? "refused"
                        : away                                     ? "away"
                                                                   : "connected"},
              {"server", d.server},
              {"since", away ? cli::Json(IsoTime(d.awaySince)) : cli::Json(nullptr)},
              {"reason", d.reason},
              {"waiting", d.waiting},
              {"sent", d.sent},
              {"refused", d.refused}};
      break;
    }
  }
  PrintJsonLine(line);
}

void StationDisplay::Totals(const StationStatus& status, const std::string& logPath) {
  if (style_ == Style::Json) {
    // Elapsed time and rate are rounded to one decimal: 12345 ms gives 12.345 s, times 10 is
    // 123.45, rounded 123, divided by 10 is 12.3.
    cli::Json line = {{"type", "totals"},
                      {"passed", status.passed},
                      {"failed", status.failed},
                      {"units", status.passed + status.failed},
                      {"elapsed_s", std::round(Seconds(status.elapsedMs) * 10) / 10},
                      {"units_per_hour", std::round(status.unitsPerHour * 10) / 10},
                      {"log", logPath}};
    // The database counts are added only when the run had a database.
    if (status.database) {
      line["database_waiting"] = status.database->waiting;
      line["database_sent"] = status.database->sent;
      line["database_refused"] = status.database->refused;
    }
    PrintJsonLine(line);
    return;
  }
  // A forced last redraw, so the tiles show the final state before the totals are printed below
  // them.
  if (style_ == Style::Terminal) Draw(status, true);
  std::printf(
      "totals: %d passed, %d failed, %d unit%s in %.1f s, %.1f units per hour; results in %s\n",
      status.passed, status.failed, status.passed + status.failed,
      status.passed + status.failed == 1 ? "" : "s", Seconds(status.elapsedMs), status.unitsPerHour,
      logPath.c_str());
  if (const auto& d = status.database) {
    // Refused rows are reported on their own line; if rows are also waiting, the waiting line
    // below is printed as well.
    if (d->refused > 0)
      std::printf(
          "database: %zu rows refused by the server (each named above), kept in the log only;"
          " %zu rows sent this run, %zu waiting\n",
          d->refused, d->sent, d->waiting);
    // Either every row went out, or some still wait, with the reason or a stock text and the
    // command that sends them later; with refused rows and none waiting, neither line is printed.
    if (d->waiting == 0 && d->refused == 0)
      std::printf("database: every row sent (%zu this run)\n", d->sent);
    else if (d->waiting > 0)
      std::printf(
          "database: %zu rows waiting (%s); they go with the next start with --db, or\n"
          "  with kbupdate results push --db CONNINFO %s\n",
          d->waiting, d->reason.empty() ? "not sent in time" : d->reason.c_str(), logPath.c_str());
  }
  std::fflush(stdout);
}

}  // namespace kbt::cli

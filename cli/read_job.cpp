/*
 * Reads one keyboard's firmware for the verbs that only read. It opens the HID layer and, with
 * --trace, wraps it in a tracing backend that writes into a single file. It then waits for exactly
 * one keyboard in update mode and runs a read-back session, reporting progress through
 * ReadProgress. Each failure returns its own exit code. On success it fills result and returns
 * kExitOk even when the read itself failed, so callers check result.run. JobReporter sends status
 * lines and notes either as JSON lines or as plain text on stderr.
 */
#include "cli/read_job.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/console.h"
#include "cli/devices.h"
#include "cli/flash_trace.h"
#include "cli/json_lines.h"
#include "cli/verbs.h"
#include "device/device_events.h"
#include "device/hid_trace.h"
#include "device/keyboard_choice.h"
#include "platform/file.h"

namespace kbt::cli {

void AddReadJobOptions(CLI::App& verb, ReadJobOptions& o) {
  AddDeviceOptions(verb, o.device,
                   kSimulate | kSimKeyboards | kSimFaults | kSimMemory | kPort | kWait | kTrace);
  AddJsonOption(verb, o.json);
}

void JobReporter::Status(const std::string& text) {
  if (json_) {
    PrintJsonLine({{"type", "status"}, {"text", text}});
  } else {
    Info(text);
  }
}

void JobReporter::Note(const std::string& text) {
  if (json_) {
    PrintJsonLine({{"type", "note"}, {"text", text}});
  } else {
    // Plain notes are indented two spaces, the same way as the access problems listed on a
    // timeout.
    std::fprintf(stderr, "  %s\n", text.c_str());
  }
}

std::string InfoBlockText(const ReadBack& data) {
  return HexBytes(data.informationBlock.data(), data.informationBlock.size());
}

namespace {

constexpr int kBlocks = UpdateSession::kReadSteps;

// The read's progress: a bar redrawn in place on a terminal, one line per
// block otherwise, or a JSON line per block; notes kept for the end.
class ReadProgress : public SessionSink {
 public:
  explicit ReadProgress(bool json)
      : json_(json), quiet_(CurrentVerbosity() == Verbosity::Quiet), tty_(IsTerminal(2)) {}
  void Step(const SessionProgress& p) override {
    const int shown = p.Position();
    if (json_) {
      PrintJsonLine({{"type", "progress"}, {"step", shown}, {"steps", kBlocks}});
      return;
    }
    // Quiet mode hides the bar and the per-block lines, but the JSON lines above are still
    // printed.
    if (quiet_) return;
    if (tty_) {
      // The leading \r returns to the start of the line so each step overwrites the last. The bar
      // field is seven characters wide, padded with spaces after the '#' marks.
      std::fprintf(stderr, "\rreading [%-7s] %d/%d", std::string(shown, '#').c_str(), shown,
                   kBlocks);
      drawn_ = true;
    } else {
      std::fprintf(stderr, "progress %d/%d\n", shown, kBlocks);
    }
    std::fflush(stderr);
  }
  void Note(const std::string& line) override { notes.push_back(line); }
  // Ends the redrawn bar line so that the next message starts on a fresh line; does nothing if no
  // bar was drawn.
  void EndLine() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }
  std::vector<std::string> notes;

 private:
  bool json_;
  bool quiet_;
  bool tty_;
  bool drawn_ = false;
};

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  // For example, {"1-2", "1-3"} gives "1-2, 1-3".
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

}  // namespace

int RunReadJob(ReadJobOptions& o, JobReporter& report, ReadJobResult& result) {
  DeviceOptions& d = o.device;
  if (d.ports.size() > 1) {
    Error("--port names one keyboard; this verb reads one at a time");
    return kExitUsage;
  }
  const std::string port = d.ports.empty() ? std::string() : d.ports.front();

  // The HID layer and its events.
  std::string error;
  // Returned as the exit code when Open yields no devices.
  int failure = kExitNoHid;
  const std::unique_ptr<Devices> devices = Devices::Open(d, error, failure);
  if (!devices) {
    Error(error);
    return failure;
  }
  HidBackend* hid = &devices->Hid();
  DeviceEventSource* events = devices->Events();

  // One keyboard: every report goes to the named file itself.
  FlashTrace trace(d.trace, false);
  std::unique_ptr<TracingHidBackend> tracing;
  if (!d.trace.empty()) {
    // The trace file is created before any wait, so an unwritable trace fails before the keyboard
    // is touched.
    if (!trace.Create({})) {
      Error(trace.Error());
      return kExitOutput;
    }
    // tracing is declared after trace, so it is destroyed first and its callback never reaches a
    // trace that no longer exists.
    tracing = std::make_unique<TracingHidBackend>(
        *hid, [&trace](const TraceRecord& r) { trace.Write(r); });
    hid = tracing.get();
  }

  report.Status(port.empty() ? "looking for the keyboard..."
                             : "looking for the keyboard at " + port + "...");
  // The deadline is fixed once here, so status callbacks during the wait do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(d.waitSeconds);
  const UpdateModeWait found =
      WaitForUpdateMode(*hid, events, port, deadline, InterruptScope::Flag(),
                        [&report](const std::string& s) { report.Status(s); });
  switch (found.outcome) {
    case UpdateModeWait::Outcome::Ready:
      break;
    case UpdateModeWait::Outcome::Several:
      Error("keyboards at several locations: " + Joined(found.locations) +
            "; name one with --port LOCATION");
      return kExitUsage;
    case UpdateModeWait::Outcome::NoAccess:
      Error(found.error);
      return kExitNoHid;
    case UpdateModeWait::Outcome::Cancelled:
      Error("interrupted: nothing was read");
      return InterruptScope::ExitCode();
    case UpdateModeWait::Outcome::TimedOut: {
      // found.entered means the keyboard went into update mode but never came back. Otherwise the
      // message names the port, if one was given.
      std::string text =
          found.entered
              ? Format("the keyboard did not come back in update mode within %u s", d.waitSeconds)
          : port.empty() ? Format("no keyboard appeared within %u s", d.waitSeconds)
                         : Format("no keyboard at %s within %u s", port.c_str(), d.waitSeconds);
      // When a port was named, the keyboards found at other locations are listed to show what was
      // there instead.
      if (!port.empty() && !found.locations.empty())
        text += " (keyboards at " + Joined(found.locations) + ")";
      Error(text);
      for (const std::string& p : AccessProblems(*hid)) std::fprintf(stderr, "  %s\n", p.c_str());
      return kExitNoKeyboard;
    }
  }
  result.location = found.keyboard.location;
  report.Status("reading the keyboard at " + result.location + "...");

  ReadProgress progress(o.json);
  UpdateSession session(
      *hid, {found.keyboard.data, found.keyboard.command, result.location, found.keyboard.listed},
      nullptr, &progress, {}, InterruptScope::Flag());
  result.run = session.ReadBackRun(result.data);
  progress.EndLine();
  // On an interrupt the notes are still shown, but nothing is written and the trace is not closed
  // here.
  if (session.Cancelled()) {
    for (const auto& line : progress.notes) report.Note(line);
    Error("interrupted; nothing written");
    return InterruptScope::ExitCode();
  }
  result.notes = progress.notes;
  // Notes are shown only after a failed read, in verbose mode or with --json.
  if (result.run != kUpdateRunOk || CurrentVerbosity() == Verbosity::Verbose || o.json)
    for (const auto& line : result.notes) report.Note(line);
  // A trace failure does not change the exit code; it is reported in result.traceIncomplete
  // instead.
  if (!d.trace.empty() && !trace.Close()) {
    Error(trace.Error() + "; the trace is incomplete");
    result.traceIncomplete = true;
  }
  return kExitOk;
}

}  // namespace kbt::cli

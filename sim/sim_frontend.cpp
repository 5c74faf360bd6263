#include "sim/sim_frontend.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/file.h"

namespace kbt::sim {

bool ParseInt(std::string_view text, int& out) {
  const std::string s(text);  // strtol wants a terminated string
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

bool ReadOptionValue(OptionKind kind, std::size_t maxLength, std::span<const std::string> args,
                     std::size_t& i, OptionValue& value) {
  if (kind == OptionKind::Flag) return true;
  if (i + 1 >= args.size()) return false;
  const std::string& v = args[i + 1];
  if (kind == OptionKind::Number ? !ParseInt(v, value.number)
                                 : v.empty() || (maxLength && v.size() > maxLength))
    return false;
  if (kind == OptionKind::Text) value.text = v;
  ++i;
  return true;
}

SimFrontend::SimFrontend(DeviceOptions options, Log log, Log say)
    : options_(std::move(options)), log_(std::move(log)), say_(std::move(say)) {}

SimFrontend::~SimFrontend() {
  if (trace_) std::fclose(trace_);
}

bool SimFrontend::PowerOn(std::span<const std::uint8_t> program, std::string& error) {
  const bool update = options_.updateMode || (!program.empty() && program[0] == 0x00);
  model_ = KeyboardModel(update ? SimMode::Update : SimMode::Normal);
  std::copy_n(program.begin(), std::min(program.size(), model_.Program().size()),
              model_.Program().begin());
  if (!options_.tracePath.empty()) {
    trace_ = std::fopen(options_.tracePath.c_str(), "w");
    if (!trace_) {
      error = "cannot write " + options_.tracePath + ": " + std::strerror(errno);
      return false;
    }
  }
  model_.SetBusListener([this](const BusChange& change) {
    // Runs inside a model call, under the lock: only record.
    if (change.kind == BusChange::Kind::Leave) ++generation_;
    changes_.push_back(change);
    changed_.notify_all();
  });
  return true;
}

void SimFrontend::Arriving(SimMode mode) {
  if (mode != SimMode::Update) return;
  if (options_.unplugAt > 0 && !faultArmed_ && model_.Entries() == options_.inEntry) {
    faultArmed_ = true;
    SimFaults faults;
    faults.unplugAt = options_.unplugAt;
    model_.SetFaults(faults);
    log_("armed: leave the bus at report " + std::to_string(options_.unplugAt));
  }
  if (options_.stallAt > 1 && !stallUsed_ && model_.Entries() == options_.stallInEntry) {
    stallUsed_ = true;
    stallArmed_ = true;
    // Restarts the count for the session's reports from its Begin, keeping
    // an unplug armed for the same session.
    model_.SetFaults(model_.Faults());
    log_("armed: no answer to report " + std::to_string(options_.stallAt));
  }
}

bool SimFrontend::WaitChange(std::unique_lock<std::mutex>& lock, BusChange& change) {
  changed_.wait(lock, [&] { return stopping_ || !changes_.empty(); });
  if (stopping_) return false;
  change = changes_.front();
  changes_.pop_front();
  return true;
}

bool SimFrontend::Pause(std::unique_lock<std::mutex>& lock, int ms) {
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
  return !stopping_;
}

void SimFrontend::Return(const BusChange& change) {
  if (change.comesBack) {
    model_.Arrive();
  } else {
    model_.SetFaults({});  // the fault was one unplug; the replugged device is sound
    model_.PlugIn();
  }
}

void SimFrontend::Stop() {
  std::lock_guard guard(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

// Under the lock: whether the device leaves the next report of an
// update-mode interface unanswered (once). The model never sees it, so its
// report count stays where it was.
bool SimFrontend::StallsNow(SimInterface kind) {
  if (!stallArmed_ || (kind != SimInterface::Data && kind != SimInterface::Command) ||
      model_.ReportCount() != options_.stallAt - 1)
    return false;
  stallArmed_ = false;
  log_("leaves report " + std::to_string(options_.stallAt) + " unanswered");
  return true;
}

// One line a report, in the format of `kbupdate flash --trace`: number,
// interface, set or get, ok, fail or none (never answered), the bytes in
// hex (a get: the reply, or the report ID alone when there is none).
void SimFrontend::Trace(SimInterface kind, bool get, const char* answer, const std::uint8_t* bytes,
                        std::size_t count) {
  if (!trace_) return;
  const char* name = kind == SimInterface::Data      ? "data"
                     : kind == SimInterface::Command ? "command"
                                                     : "normal";
  std::fprintf(trace_, "%u %s %s %s", ++traceCount_, name, get ? "get" : "set", answer);
  for (std::size_t i = 0; i < count; ++i) std::fprintf(trace_, " %02x", bytes[i]);
  std::fputc('\n', trace_);
  std::fflush(trace_);
}

bool SimFrontend::WriteDump() {
  if (options_.dumpPath.empty()) return true;
  // Renamed into place, so that a reader never sees half a dump.
  AtomicFile file;
  std::string error;
  if (!file.Create(platform::PathFromArgument(options_.dumpPath.c_str()), error) ||
      !file.Write(model_.Program(), error) || !file.Commit(error)) {
    say_("cannot write " + options_.dumpPath + ": " + error);
    return false;
  }
  return true;
}

ReportAnswer SimFrontend::OnSet(SimInterface kind, unsigned generation,
                                std::span<const std::uint8_t> report) {
  std::lock_guard guard(mutex_);
  if (generation == generation_ && StallsNow(kind)) {
    Trace(kind, false, "none", report.data(), report.size());
    return ReportAnswer::None;
  }
  const int finishes = model_.Finishes();
  const bool ok = generation == generation_ && model_.SetFeature(kind, report);
  Trace(kind, false, ok ? "ok" : "fail", report.data(), report.size());
  // The device's own view of an update's length: Begin accepted to Finish
  // accepted.
  if (ok && kind == SimInterface::Command && report.size() >= 2 && report[1] == 0x45)
    beginAt_ = std::chrono::steady_clock::now();
  if (model_.Finishes() != finishes) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - beginAt_)
                        .count();
    say_("update took " + std::to_string(ms) + " ms from Begin to Finish");
    WriteDump();
  }
  return ok ? ReportAnswer::Accept : ReportAnswer::Refuse;
}

ReportAnswer SimFrontend::OnGet(SimInterface kind, unsigned generation,
                                std::vector<std::uint8_t>& reply) {
  const std::uint8_t id = reply.empty() ? 0 : reply[0];
  std::lock_guard guard(mutex_);
  if (generation != generation_) {
    Trace(kind, true, "fail", &id, 1);
    return ReportAnswer::Refuse;
  }
  if (StallsNow(kind)) {
    Trace(kind, true, "none", &id, 1);
    return ReportAnswer::None;
  }
  std::size_t received = 0;
  if (!model_.GetFeature(kind, reply, received)) {
    Trace(kind, true, "fail", &id, 1);
    return ReportAnswer::Refuse;
  }
  reply.resize(received);
  Trace(kind, true, "ok", reply.data(), reply.size());
  return ReportAnswer::Accept;
}

}  // namespace kbt::sim

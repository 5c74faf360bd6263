// What a simulated keyboard program does besides its transport: the device
// options and their parser, the faults and stalls it arms on the model, the
// device-side trace, the memory dump, and the answers to feature reports.
// kbsim-uhid (sim/uhid/) and kbsim-usbip (sim/usbip/) each put one of these
// behind their own bus: uhid devices, or a USB device on vhci-hcd.
//
// The transport owns the threads; this front end owns the model and the one
// lock around it (Mutex()). Every call that names the lock runs under it.
// The model's bus changes are queued here: the transport's manager thread
// takes them with WaitChange and carries each out on its bus.
//
// Generations: every Leave starts a new one. A transport tags each
// interface it presents with the generation it was presented in, and passes
// that tag with every request; a request of an earlier generation (the
// device has left the bus since) fails without reaching the model.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/keyboard_model.h"

namespace kbt::sim {

// The options every simulator program takes for a keyboard (see the usage
// at the top of each program's main file).
struct DeviceOptions {
  int enumDelayMs = 300;  // off the bus during a re-enumeration
  int unplugAt = 0;       // in the session after entry inEntry: leave at report N
  int inEntry = 0;
  int replugMs = 1000;  // back this long after such an unplug
  int leaveMs = 200;    // on the bus this long after answering what made it leave
  int stallAt = 0;      // in the session after entry stallInEntry: no answer to report N
  int stallInEntry = 0;
  bool updateMode = false;
  std::string tracePath;
  std::string dumpPath;
};

// A decimal number 0..1000000, nothing else.
bool ParseInt(std::string_view text, int& out);

// What a command line option takes.
enum class OptionKind { Flag, Number, Text };

// Reads the value of an option of `kind` at args[i] (the value at
// args[i + 1]; a flag has none), moving i onto the last word read. A text is
// never empty and, with maxLength, at most that many bytes. False when the
// value is missing or bad.
struct OptionValue {
  int number = 0;
  std::string text;
};
bool ReadOptionValue(OptionKind kind, std::size_t maxLength, std::span<const std::string> args,
                     std::size_t& i, OptionValue& value);

// A program's options: their names and the fields of T (its options struct)
// they fill. One table parses the command line and, in kbsim-usbip, the
// control pipe's lines.
template <class T>
class OptionTable {
 public:
  OptionTable& Flag(std::string name, bool T::*field) {
    entries_.push_back({std::move(name), OptionKind::Flag, 0, field, nullptr, nullptr});
    return *this;
  }
  OptionTable& Number(std::string name, int T::*field) {
    entries_.push_back({std::move(name), OptionKind::Number, 0, nullptr, field, nullptr});
    return *this;
  }
  OptionTable& Text(std::string name, std::string T::*field, std::size_t maxLength = 0) {
    entries_.push_back({std::move(name), OptionKind::Text, maxLength, nullptr, nullptr, field});
    return *this;
  }

  // Applies the option at args[i] and its value to every target and moves i
  // onto the last word read. False, with the targets untouched, when
  // args[i] is no option of the table or its value is missing or bad.
  bool Apply(std::span<const std::string> args, std::size_t& i, std::span<T* const> targets) const {
    const Entry* e = i < args.size() ? Find(args[i]) : nullptr;
    OptionValue value;
    if (!e || !ReadOptionValue(e->kind, e->maxLength, args, i, value)) return false;
    for (T* t : targets) {
      if (e->flag) t->*(e->flag) = true;
      if (e->number) t->*(e->number) = value.number;
      if (e->text) t->*(e->text) = value.text;
    }
    return true;
  }

  // A whole command line into one options struct; false at the first word
  // that is no option or has a bad value.
  bool Parse(std::span<const std::string> args, T& out) const {
    T* const target[] = {&out};
    for (std::size_t i = 0; i < args.size(); ++i)
      if (!Apply(args, i, target)) return false;
    return true;
  }

 private:
  struct Entry {
    std::string name;
    OptionKind kind;
    std::size_t maxLength;
    bool T::*flag;
    int T::*number;
    std::string T::*text;
  };
  const Entry* Find(const std::string& name) const {
    for (const Entry& e : entries_)
      if (e.name == name) return &e;
    return nullptr;
  }
  std::vector<Entry> entries_;
};

// The device options, for a program whose options struct T derives from
// DeviceOptions; the program adds its own.
template <class T>
OptionTable<T> DeviceOptionTable() {
  OptionTable<T> table;
  table.Number("--enum-delay-ms", &T::enumDelayMs)
      .Number("--unplug-at", &T::unplugAt)
      .Number("--in-entry", &T::inEntry)
      .Number("--replug-ms", &T::replugMs)
      .Number("--leave-ms", &T::leaveMs)
      .Number("--stall-at", &T::stallAt)
      .Number("--stall-in-entry", &T::stallInEntry)
      .Flag("--update-mode", &T::updateMode)
      .Text("--trace", &T::tracePath)
      .Text("--dump", &T::dumpPath);
  return table;
}

// What the device does with a report request: accept it, refuse it (the
// host's call fails at once), or not answer at all (the host gives up after
// its own timeout, 5 s in Linux, and fails the call).
enum class ReportAnswer { Accept, Refuse, None };

class SimFrontend {
 public:
  using Log = std::function<void(const std::string&)>;

  // `log` takes the device's comings and goings and what was armed (the
  // program may keep it quiet); `say` what must always be seen: how long
  // an update took, and a dump that could not be written. Both are called
  // under the lock.
  SimFrontend(DeviceOptions options, Log log, Log say);
  ~SimFrontend();
  SimFrontend(const SimFrontend&) = delete;
  SimFrontend& operator=(const SimFrontend&) = delete;

  // Before any thread uses it: the device at power-on with `program` as its
  // program memory (empty: all zero), in update mode when the options ask for
  // it or program byte 0 is 0x00 (the controller then does not start its
  // application), and the trace file opened. False with the reason.
  bool PowerOn(std::span<const std::uint8_t> program, std::string& error);

  std::mutex& Mutex() { return mutex_; }
  KeyboardModel& Model() { return model_; }  // under the lock
  unsigned Generation() const { return generation_; }  // under the lock

  // Under the lock, before the device's interfaces are presented in `mode`:
  // arms the faults meant for the session after this update-mode entry
  // (entry 0: a device that starts in update mode). Each is armed once: the
  // replugged device of the same session is sound.
  void Arriving(SimMode mode);

  // Waits (under `lock`, released meanwhile) for the next bus change; false
  // once Stop() was called.
  bool WaitChange(std::unique_lock<std::mutex>& lock, BusChange& change);
  // Waits `ms` under `lock` (released meanwhile) or until Stop(); false
  // when stopped.
  bool Pause(std::unique_lock<std::mutex>& lock, int ms);
  // Under the lock, once the device that left with `change` was off the bus
  // its time: it arrives again (a restart), or is plugged in again after
  // an unplug fault, sound.
  void Return(const BusChange& change);
  // Any thread: ends WaitChange and Pause.
  void Stop();
  bool Stopping() const { return stopping_; }  // under the lock

  // A feature report set or get on an interface presented in `generation`.
  // For a get, `reply` comes sized to the interface's feature report with
  // the wanted report ID in byte 0; on Accept it holds the reply. They take
  // the lock themselves.
  ReportAnswer OnSet(SimInterface kind, unsigned generation, std::span<const std::uint8_t> report);
  ReportAnswer OnGet(SimInterface kind, unsigned generation, std::vector<std::uint8_t>& reply);

  // Under the lock: the program memory into --dump (nothing without one),
  // complete or not at all. False when it could not be written (said).
  bool WriteDump();

 private:
  bool StallsNow(SimInterface kind);
  void Trace(SimInterface kind, bool get, const char* answer, const std::uint8_t* bytes,
             std::size_t count);

  DeviceOptions options_;
  Log log_;
  Log say_;
  std::mutex mutex_;
  std::condition_variable changed_;
  KeyboardModel model_;
  unsigned generation_ = 0;
  bool faultArmed_ = false;
  bool stallUsed_ = false;
  bool stallArmed_ = false;
  bool stopping_ = false;
  std::FILE* trace_ = nullptr;
  unsigned traceCount_ = 0;
  std::chrono::steady_clock::time_point beginAt_;
  std::deque<BusChange> changes_;
};

}  // namespace kbt::sim

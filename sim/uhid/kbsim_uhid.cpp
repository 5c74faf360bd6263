// kbsim-uhid: the simulated keyboard behind /dev/uhid, so that a Linux kernel
// sees it as real HID devices: one uhid device per interface (a uhid device
// with two top-level collections would get a single hidraw node), hidraw
// nodes made by hid-generic, and real uevents on every arrival and removal.
//
// The model decides; this program only moves reports and re-enumerates:
//   - every report request is answered on the reader thread of its device,
//     under one lock around the model;
//   - a device that left the bus answers nothing more: requests to the
//     interfaces of an earlier arrival fail without reaching the model;
//   - bus changes are carried out by one manager thread, which destroys the
//     old devices each on a thread of its own (a UHID_DESTROY waits while
//     a request of that device is outstanding) and, after the
//     re-enumeration delay, creates the new ones.
//
// Usage: kbsim-uhid [--enum-delay-ms N] [--unplug-at N --in-entry E]
//                   [--replug-ms N] [--leave-ms N] [--stall-at N --stall-in-entry E]
//                   [--update-mode] [--phys NAME] [--trace FILE] [--dump FILE]
//                   [--quiet]
// --unplug-at N --in-entry E: in the update session that follows the E-th
// Enter-update-mode, the device leaves the bus instead of answering report N
// (counted from the Begin command); it comes back --replug-ms later (default
// 1000), in whatever mode its program memory gives. E 0: the session of a
// device that starts in update mode (--update-mode).
// --stall-at N --stall-in-entry E: in the session after the E-th entry, the
// device does not answer report N at all (N from 2); the kernel gives up on
// it after its own 5 s.
// --leave-ms N: a device that leaves the bus by itself (after the
// Enter-update-mode pair or a Finish) disappears N ms after it answered, as
// a controller that restarts and a hub that notices it take a while
// (default 200). Much less is no real device: the kernel fails a request
// whose answer came if the device is gone before the waiting caller ran
// again.
// --update-mode: the device is in update mode at power-on (as one whose
// program byte 0 is 0x00).
// --phys NAME: the interfaces' HID_PHYS are NAME/input0, NAME/input1, ...
// as a USB keyboard's are, so that several simulated keyboards are told
// apart by their location (default NAME: kbsim-uhid).
// --trace FILE: every report that reaches the device, one line each, in the
// format of `kbupdate flash --trace`: number, interface (normal, command,
// data), set or get, ok, fail or none (never answered), the bytes in hex (a
// get: the reply, or the report ID alone when there is none).
// --dump FILE: the 14336 bytes of program memory, written after every Finish
// and at exit.
// The options, faults, trace and dump are every simulator program's
// (sim/sim_frontend.h); this file is the uhid transport.
// SIGTERM or SIGINT: the devices leave the bus, the files are written, and
// the program ends with 0.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/keyboard_model.h"
#include "sim/sim_frontend.h"
#include "sim/uhid/uhid_device.h"
#include "sim/uhid/uhid_options.h"

namespace kbt::sim {
namespace {

const auto g_start = std::chrono::steady_clock::now();

void Log(const UhidOptions& o, const std::string& text) {
  if (o.quiet) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - g_start)
                      .count();
  std::fprintf(stderr, "kbsim-uhid %6lld ms: %s\n", static_cast<long long>(ms), text.c_str());
}

void Say(const std::string& text) {
  std::fprintf(stderr, "kbsim-uhid: %s\n", text.c_str());
}

const char* InterfaceName(SimInterface kind) {
  switch (kind) {
    case SimInterface::NormalBoot:
      return "keyboard";
    case SimInterface::NormalVendor:
      return "keyboard vendor";
    case SimInterface::Data:
      return "update data";
    case SimInterface::Command:
      return "update command";
  }
  return "?";
}

class UhidBus {
 public:
  explicit UhidBus(UhidOptions options)
      : options_(std::move(options)),
        frontend_(
            options_, [this](const std::string& text) { Log(options_, text); }, Say) {}

  // Presents the device as it is at power-on, then carries out bus changes
  // until Stop().
  int Run() {
    std::string error;
    if (!frontend_.PowerOn({}, error)) {
      Say(error);
      return 1;
    }
    std::unique_lock lock(frontend_.Mutex());
    frontend_.Arriving(frontend_.Model().Mode());
    if (!Present(lock)) return 1;
    Say("ready");
    for (BusChange change;;) {
      if (!frontend_.WaitChange(lock, change)) {
        Log(options_, "stops: leaves the bus");
        RemoveAll(lock);
        return frontend_.WriteDump() ? 0 : 1;
      }
      if (change.kind == BusChange::Kind::Leave) {
        if (change.comesBack) {
          // The controller restarts: its interfaces stay on the bus a while,
          // answering nothing (the generation has moved on).
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(options_.leaveMs));
          lock.lock();
        }
        Log(options_, std::string("leaves the bus") + (change.comesBack ? "" : " (unplugged)"));
        RemoveAll(lock);
        lock.unlock();
        std::this_thread::sleep_for(
            std::chrono::milliseconds(change.comesBack ? options_.enumDelayMs : options_.replugMs));
        lock.lock();
        frontend_.Return(change);
      } else {
        frontend_.Arriving(change.mode);
        if (!Present(lock)) return 1;
      }
    }
  }

  // Any thread: ends Run().
  void Stop() { frontend_.Stop(); }

 private:
  struct Interface {
    SimInterface kind;
    std::unique_ptr<UhidDevice> device;
  };

  // Under the lock (released meanwhile): creates one uhid device per
  // interface the model lists now.
  bool Present(std::unique_lock<std::mutex>& lock) {
    const unsigned generation = frontend_.Generation();
    int number = 0;
    for (const SimInterfaceDesc& desc : frontend_.Model().Interfaces()) {
      // The device left again while the previous interface was being made:
      // the queued Leave removes what is there, the rest is not made.
      if (generation != frontend_.Generation()) break;
      auto iface = std::make_shared<Interface>();
      iface->kind = desc.kind;
      iface->device = std::make_unique<UhidDevice>();
      UhidDeviceParams params;
      params.name = std::string("KBT simulated keyboard, ") + InterfaceName(desc.kind);
      params.phys = options_.phys + "/input" + std::to_string(number++);
      params.vendorId = desc.vendorId;
      params.productId = desc.productId;
      params.descriptor = ReportDescriptor(desc.kind);
      const SimInterface kind = desc.kind;
      const std::uint16_t length = desc.featureReportLength;
      std::string error;
      // Creating takes the kernel a while (driver binding, hidraw node);
      // requests may already come in, and they take the lock.
      lock.unlock();
      const bool ok = iface->device->Create(
          params,
          [this, kind, generation](std::span<const std::uint8_t> report) {
            return frontend_.OnSet(kind, generation, report);
          },
          [this, kind, generation, length](std::uint8_t id, std::vector<std::uint8_t>& reply) {
            if (length == 0) return ReportAnswer::Refuse;
            reply.assign(length, 0);
            reply[0] = id;
            return frontend_.OnGet(kind, generation, reply);
          },
          error);
      lock.lock();
      if (!ok) {
        Say(error);
        return false;
      }
      Log(options_, std::string("arrives: ") + InterfaceName(kind));
      present_.push_back(std::move(iface));
    }
    return true;
  }

  // Destroys every present device, each on a thread of its own, and waits
  // for all of them. The lock is released meanwhile, so that readers can
  // answer (and fail) what is outstanding.
  void RemoveAll(std::unique_lock<std::mutex>& lock) {
    std::vector<std::shared_ptr<Interface>> gone;
    gone.swap(present_);
    lock.unlock();
    std::vector<std::thread> destroyers;
    destroyers.reserve(gone.size());
    for (auto& iface : gone) destroyers.emplace_back([iface] { iface->device->Destroy(); });
    for (auto& t : destroyers) t.join();
    lock.lock();
  }

  UhidOptions options_;
  SimFrontend frontend_;
  std::vector<std::shared_ptr<Interface>> present_;
};

}  // namespace
}  // namespace kbt::sim

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  kbt::sim::UhidOptions o;
  if (!kbt::sim::UhidOptionTable().Parse(args, o)) {
    std::fputs(kbt::sim::kUhidUsage, stderr);
    return 2;
  }
  // A reply written after the host closed its side must not end us.
  signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by one thread with sigwait; blocked here,
  // before any thread starts, so that no other thread receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  kbt::sim::UhidBus bus(o);
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    bus.Stop();
  });
  const int rc = bus.Run();
  if (rc == 0) {
    stopper.join();
  } else {
    // Run() failed on its own: the stopper still waits for its signal.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  return rc;
}

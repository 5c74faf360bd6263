#include "sim/usbip/usbip_unit.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace kbt::sim::usbip {
namespace {

// How long an attach waits for a port that a detach is still freeing.
constexpr int kPortBusyMs = 5000;
// How long the host may take to close its end after a detach.
constexpr int kDetachMs = 3000;

const char* ModeName(SimMode mode) {
  return mode == SimMode::Update ? "update mode" : "normal operation";
}

}  // namespace

UsbipUnit::UsbipUnit(UnitOptions options, Log log)
    : options_(std::move(options)),
      log_(std::move(log)),
      frontend_(
          options_, [this](const std::string& text) { Say(text); },
          [this](const std::string& text) { Say(text); }) {}

UsbipUnit::~UsbipUnit() {
  Stop();
}

bool UsbipUnit::Start(std::string& error) {
  if (!FindVhciPort(options_.port, port_, error)) return false;
  location_ = port_.Location();
  std::vector<std::uint8_t> memory;
  if (!options_.memoryPath.empty()) {
    std::ifstream in(options_.memoryPath, std::ios::binary);
    if (in) memory.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in || memory.size() != kSimProgramSize) {
      error = "cannot read " + std::to_string(kSimProgramSize) + " bytes of program memory from " +
              options_.memoryPath;
      return false;
    }
  }
  if (!frontend_.PowerOn(memory, error)) return false;
  std::unique_lock lock(frontend_.Mutex());
  frontend_.Arriving(frontend_.Model().Mode());
  if (!Present(lock)) {
    error = "cannot attach at " + location_;
    return false;
  }
  lock.unlock();
  manager_ = std::thread([this] { Manage(); });
  return true;
}

void UsbipUnit::Stop() {
  frontend_.Stop();
  if (manager_.joinable()) manager_.join();
}

void UsbipUnit::Manage() {
  std::unique_lock lock(frontend_.Mutex());
  for (BusChange change;;) {
    if (!frontend_.WaitChange(lock, change)) {
      Say("leaves the bus");
      Remove(lock);
      frontend_.WriteDump();
      return;
    }
    if (change.kind == BusChange::Kind::Arrive) {
      frontend_.Arriving(change.mode);
      if (!Present(lock)) Say("stays off the bus: its port cannot be attached");
      continue;
    }
    // The controller restarts: it stays on the bus a while, answering
    // nothing (the generation has moved on).
    if (change.comesBack && !frontend_.Pause(lock, options_.leaveMs)) continue;
    Say(std::string("leaves the bus") + (change.comesBack ? "" : " (unplugged)"));
    const auto leftAt = std::chrono::steady_clock::now();
    Remove(lock);
    int offMs = change.comesBack ? options_.enumDelayMs : options_.replugMs;
    if (change.comesBack && options_.returnMs > 0) {
      const auto removing = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - leftAt)
                                .count();
      offMs = std::max(0, options_.returnMs - enumerationMs_ - static_cast<int>(removing));
    }
    if (!frontend_.Pause(lock, offMs)) continue;
    frontend_.Return(change);
  }
}

bool UsbipUnit::Present(std::unique_lock<std::mutex>& lock) {
  const unsigned generation = frontend_.Generation();
  UsbKeyboardParams params;
  params.interfaces = frontend_.Model().Interfaces();
  if (params.interfaces.empty()) return true;
  const SimMode mode = frontend_.Model().Mode();
  params.product =
      std::string("KBT simulated keyboard") + (mode == SimMode::Update ? " (update mode)" : "");
  params.serial = options_.serial;
  auto device = std::make_unique<UsbKeyboard>(
      std::move(params),
      [this, generation](SimInterface kind, std::span<const std::uint8_t> report) {
        return frontend_.OnSet(kind, generation, report);
      },
      [this, generation](SimInterface kind, std::uint8_t, std::vector<std::uint8_t>& reply) {
        return frontend_.OnGet(kind, generation, reply);
      });
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    Say(std::string("socketpair: ") + std::strerror(errno));
    return false;
  }
  auto connection = std::make_unique<UsbipConnection>(
      sv[0], std::move(device), [this](const std::string& t) { Say(t); },
      [this] {
        std::lock_guard guard(frontend_.Mutex());
        enumerationMs_ = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - attachedAt_)
                                              .count());
      });
  // Reading before the attach: enumeration starts at once.
  connection->Start();
  const std::uint32_t devid =
      static_cast<std::uint32_t>(port_.busNumber) << 16 | (++arrivals_ & 0xFFFF);
  std::string error;
  attachedAt_ = std::chrono::steady_clock::now();
  // Transfers may come in while the port is attached; they take the lock.
  lock.unlock();
  const bool ok = VhciAttach(port_, sv[1], devid, kPortBusyMs, error);
  // The kernel holds its own reference to its end.
  close(sv[1]);
  lock.lock();
  if (!ok) {
    Say(error);
    connection->Close();
    return false;
  }
  connection_ = std::move(connection);
  Say(std::string("arrives: ") + ModeName(mode) +
      (options_.serial.empty() ? "" : ", serial " + options_.serial));
  return true;
}

void UsbipUnit::Remove(std::unique_lock<std::mutex>& lock) {
  std::unique_ptr<UsbipConnection> connection = std::move(connection_);
  if (!connection) return;
  lock.unlock();
  std::string error;
  if (!VhciDetach(port_, error)) {
    Say(error + "; closing the connection instead");
  } else if (!connection->WaitEnded(kDetachMs)) {
    Say("the host kept the connection after the detach; closing it");
  }
  connection->Close();
  lock.lock();
}

}  // namespace kbt::sim::usbip

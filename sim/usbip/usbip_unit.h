// One simulated keyboard on one vhci-hcd port: the device model behind the
// simulator programs' front end (sim/sim_frontend.h), its USB face, and its
// comings and goings on the bus.
//
// The model decides; the unit only moves transfers and re-enumerates, as
// kbsim-uhid does over /dev/uhid:
//   - every feature report is answered on the connection's reader thread,
//     under the front end's lock around the model;
//   - a device that left the bus answers nothing more: requests to the
//     connection of an earlier arrival stall without reaching the model;
//   - bus changes are carried out by the unit's manager thread: a Leave
//     detaches the port (after --leave-ms when the device restarts by
//     itself, having answered the request that made it leave), and after
//     the re-enumeration delay a new connection is attached on the same
//     port, so the keyboard keeps its USB port path, as a real one does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/sim_frontend.h"
#include "sim/usbip/usbip_connection.h"
#include "sim/usbip/usbip_options.h"
#include "sim/usbip/vhci.h"

namespace kbt::sim::usbip {

class UsbipUnit {
 public:
  using Log = std::function<void(const std::string&)>;

  UsbipUnit(UnitOptions options, Log log);
  ~UsbipUnit();  // Stop()
  UsbipUnit(const UsbipUnit&) = delete;
  UsbipUnit& operator=(const UsbipUnit&) = delete;

  // Finds the port, reads the memory file, opens the trace, puts the device
  // on the bus as it is at power-on and starts the manager. False with the
  // reason; nothing is left running then.
  bool Start(std::string& error);
  // The keyboard leaves the bus for good (a cable pulled); its dump is
  // written. Returns once the port is free.
  void Stop();

  const std::string& Location() const { return location_; }
  const UnitOptions& Options() const { return options_; }

 private:
  void Manage();
  // Under the lock (released meanwhile): a new connection for the
  // interfaces the model presents now, attached to the port.
  bool Present(std::unique_lock<std::mutex>& lock);
  // Under the lock (released meanwhile): detaches and closes the connection.
  void Remove(std::unique_lock<std::mutex>& lock);
  void Say(const std::string& text) { log_(location_ + ": " + text); }

  UnitOptions options_;
  Log log_;
  VhciPort port_;
  std::string location_;
  // Before the connection and the manager: it outlives both.
  SimFrontend frontend_;
  unsigned arrivals_ = 0;
  std::chrono::steady_clock::time_point attachedAt_;
  int enumerationMs_ = 0;  // attach to configuration, at the last arrival
  std::unique_ptr<UsbipConnection> connection_;
  std::thread manager_;
};

}  // namespace kbt::sim::usbip

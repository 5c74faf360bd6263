#include "platform/dlog_file.h"

#include <chrono>
#include <thread>

namespace kbt {

bool DLogFile::WaitForLock(unsigned seconds, const std::atomic<bool>* cancel) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cancel && cancel->load()) return false;
    if (TryLock()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool WriteResultLog(bool pass) {
  DLogFile log;
  return log.Open(kResultLogName) != DLogFile::Opened::Failed && log.Write(pass);
}

}  // namespace kbt

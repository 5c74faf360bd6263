// DLog.txt on POSIX systems: open, flock, and the six bytes by pwrite.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dlog_file.h"
#include "platform/error_text.h"

namespace kbt {

DLogFile::~DLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

DLogFile::Opened DLogFile::Open(const std::string& name) {
  fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error_ = ErrnoReason(errno);
    return Opened::Failed;
  }
  return TryLock() ? Opened::Ok : Opened::Busy;
}

bool DLogFile::TryLock() {
  return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

bool DLogFile::Write(bool pass) {
  const char* line = pass ? "PASS\r\n" : "FAIL\r\n";
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, line, 6, 0) != 6 || ::fsync(fd_) != 0) {
    error_ = ErrnoReason(errno ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace kbt

// DLog.txt on Windows: CreateFileW, LockFileEx, and the six bytes by
// WriteFile.
#include <windows.h>

#include "platform/dlog_file.h"
#include "platform/error_text.h"
#include "platform/file.h"

namespace kbt {

DLogFile::~DLogFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

DLogFile::Opened DLogFile::Open(const std::string& name) {
  const std::wstring path = platform::PathFromArgument(name.c_str());
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // The words the POSIX build gives a folder it may not write.
    error_ = e == ERROR_ACCESS_DENIED ? "Permission denied" : Win32ErrorText(e);
    return Opened::Failed;
  }
  handle_ = h;
  return TryLock() ? Opened::Ok : Opened::Busy;
}

bool DLogFile::TryLock() {
  OVERLAPPED at = {};
  // One byte far past the content: the lock then never blocks a reader of
  // the six bytes (Windows locks are enforced on the range they cover).
  at.Offset = 0xFFFFFFF0u;
  return LockFileEx(static_cast<HANDLE>(handle_),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool DLogFile::Write(bool pass) {
  HANDLE h = static_cast<HANDLE>(handle_);
  const char* line = pass ? "PASS\r\n" : "FAIL\r\n";
  DWORD written = 0;
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(h) ||
      !WriteFile(h, line, 6, &written, nullptr) || written != 6 || !FlushFileBuffers(h)) {
    error_ = Win32ErrorText(GetLastError());
    return false;
  }
  return true;
}

}  // namespace kbt

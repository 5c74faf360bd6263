// DLog.txt, the result log that line scripts read after an update: six
// bytes, "PASS" or "FAIL" and CR LF on every system, in the current folder.
// The dialog and the command line write it the same way through this file.
//
// The command line keeps it opened and locked (an advisory lock: flock on
// POSIX, LockFileEx on Windows) before a flash touches any device, so that a
// second flash in the same folder waits instead of mixing its result and its
// trace with this one's; "FAIL" from the start, so that a run that is
// refused, interrupted or crashes never leaves an earlier PASS behind; the
// run's result written over it at the end.
#pragma once

#include <atomic>
#include <string>

namespace kbt {

// The bare name, resolved against the current working directory when the
// file is opened.
inline constexpr char kResultLogName[] = "DLog.txt";

class DLogFile {
 public:
  DLogFile() = default;
  ~DLogFile();
  DLogFile(const DLogFile&) = delete;
  DLogFile& operator=(const DLogFile&) = delete;

  enum class Opened { Ok, Busy, Failed };
  // Opens (creating) `name` and takes the lock without waiting. Failed: see
  // Error(); Busy: another process holds the lock (the file is open all the
  // same).
  Opened Open(const std::string& name);
  // Waits for the lock of an Open that was Busy, up to `seconds`; false at
  // the end of the wait or when `cancel` is set.
  bool WaitForLock(unsigned seconds, const std::atomic<bool>* cancel);
  // Replaces the content with the word and CR LF and waits until it is on
  // the disk; false with Error() set.
  bool Write(bool pass);
  const std::string& Error() const { return error_; }

 private:
  bool TryLock();
  std::string error_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// The dialog's write of kResultLogName: opened, replaced and closed at once,
// without waiting for a lock that a command line's flash may hold. False
// when the file could not be written; the dialog then goes on without a word.
bool WriteResultLog(bool pass);

}  // namespace kbt

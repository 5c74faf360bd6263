/*
 * Identifies files by device or volume plus inode or file index, so that SameFile can tell when an
 * output path is the input itself, including when either is standard input or output. OpenInput
 * opens a named file or switches stdin to binary mode. ScanningSource wraps another source, counts
 * NUL bytes on every read and, when lineEnds_ is set, counts line feeds and bare carriage returns.
 * A carriage return that ends one read stays pending until the next read, or until Scan, decides
 * whether it was bare. Windows and POSIX each get their own identity and binary-mode code.
 */
#include "cli/files.h"

#include <cerrno>
#include <cstring>

#include "cli/console.h"
#include "platform/error_text.h"
#include "platform/file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kbt::cli {

#ifdef _WIN32

namespace {

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
    return std::nullopt;
  // The two 32-bit halves form one 64-bit index: a high part of 1 and a low part of 5 give
  // 0x100000005.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& argument) {
  const std::wstring path = platform::PathFromArgument(argument.c_str());
  // No access asked for: this opens files that others hold open, and a
  // folder needs FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  // The identity is copied out by value, so closing the handle afterwards loses nothing.
  const auto id = IdentityOfHandle(h);
  CloseHandle(h);
  return id;
}

std::optional<FileIdentity> IdentityOf(std::FILE* stream) {
  return IdentityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

void BinaryStdout() {
  _setmode(_fileno(stdout), _O_BINARY);
}

static void BinaryStdin() {
  _setmode(_fileno(stdin), _O_BINARY);
}

#else

std::optional<FileIdentity> IdentityOf(const std::string& argument) {
  struct stat st;
  // stat follows symbolic links, so a link and its target give the same identity.
  if (::stat(argument.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> IdentityOf(std::FILE* stream) {
  struct stat st;
  if (::fstat(fileno(stream), &st) != 0) return std::nullopt;
  // A terminal or a pipe cannot be an input file as well.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void BinaryStdout() {}

static void BinaryStdin() {}

#endif

// "-" stands for the standard stream on either side.
bool SameFile(const std::string& input, const std::string& output) {
  const auto in = IsStdStream(input) ? IdentityOf(stdin) : IdentityOf(input);
  const auto out = IsStdStream(output) ? IdentityOf(stdout) : IdentityOf(output);
  // If either side cannot be identified, the result is false, so nothing is refused on that ground
  // here.
  return in && out && *in == *out;
}

std::size_t ScanningSource::Read(char* buffer, std::size_t size) {
  const std::size_t n = inner_.Read(buffer, size);
  const char* const end = buffer + n;
  auto next = [end](const char* from, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
  };
  // Each search starts one byte past the last match and stops at the end of the bytes actually
  // read.
  for (const char* p = next(buffer, '\0'); p; p = next(p + 1, '\0')) ++scan_.nulBytes;
  // An empty read returns before buffer[0] is touched, and any pending carriage return stays
  // pending for Scan.
  if (!lineEnds_ || n == 0) return n;
  for (const char* p = next(buffer, '\n'); p; p = next(p + 1, '\n')) ++scan_.lineFeeds;
  // A carriage return is bare unless a line feed follows it, perhaps only
  // in the next read.
  if (crPending_ && buffer[0] != '\n') ++scan_.bareCarriageReturns;
  crPending_ = false;
  for (const char* p = next(buffer, '\r'); p; p = next(p + 1, '\r')) {
    // A carriage return in the last byte cannot be judged until the next read arrives.
    if (p + 1 == end) {
      crPending_ = true;
    } else if (p[1] != '\n') {
      ++scan_.bareCarriageReturns;
    }
  }
  return n;
}

ByteScan ScanningSource::Scan() const {
  ByteScan scan = scan_;
  // A carriage return that ends the whole input is bare. This is added to a copy, so Scan changes
  // no state and can be called more than once.
  if (crPending_) ++scan.bareCarriageReturns;
  return scan;
}

std::string InputName(const std::string& argument) {
  return IsStdStream(argument) ? "standard input" : argument;
}

FilePtr OpenInput(const std::string& argument, std::string& error) {
  if (IsStdStream(argument)) {
    BinaryStdin();
    return FilePtr(stdin);
  }
  // errno is cleared so that the message reports this open's own failure.
  errno = 0;
  FilePtr file(platform::OpenForReading(platform::PathFromArgument(argument.c_str())));
  if (!file) error = "cannot open " + argument + ": " + ErrnoReason(errno);
  return file;
}

}  // namespace kbt::cli

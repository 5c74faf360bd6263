// File-system operations on Windows: the Win32 wide-character calls, so that
// every path the system can name opens. The POSIX build has file_posix.cpp.
#include "platform/file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/error_text.h"

namespace kbt::platform {

// Windows takes both slashes, so FileName and AbsoluteFolder stop at either.
bool IsPathSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

namespace {

// The first call measures and the second converts; with length -1 the count includes the closing
// NUL, which the resize drops ("ab": n = 3, length 2).
std::wstring FromCodePage(const char* text, UINT codePage) {
  const int n = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text, -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// When the call fails or its result would not fit, the folder is kept as given; either way one
// separator ends it: "fw" in C:\work gives C:\work\fw\.
std::wstring AbsoluteFolder(const std::wstring& folder) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(folder.c_str(), MAX_PATH * 4, buffer, nullptr);
  std::wstring out = (n > 0 && n < MAX_PATH * 4) ? std::wstring(buffer, n) : folder;
  if (out.empty() || !IsPathSeparator(out.back())) out += kPathSeparator;
  return out;
}

}  // namespace

bool OutputTarget(const std::wstring& path, std::wstring& target) {
  // Set first, so each return leaves a usable name; only a reparse point replaces it with the
  // final path.
  target = path;
  // Opening follows symbolic links and junctions to what they name. No
  // access is asked for, so a file that others hold open opens too; a
  // folder needs FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;  // nothing there yet: created where named
  bool ok = true;
  BY_HANDLE_FILE_INFORMATION info;
  // A disk file or folder passes; character devices and pipes do not.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    errno = ENOTSUP;  // NUL, CON, a pipe
    ok = false;
  } else if (GetFileInformationByHandle(h, &info) &&
             (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = EISDIR;
    ok = false;
  } else if (const DWORD attributes = GetFileAttributesW(path.c_str());
             attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::wstring final(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()),
                                              FILE_NAME_NORMALIZED);
    // A result that fails or would not fit leaves target as path.
    if (n > 0 && n < final.size()) target.assign(final.data(), n);
  }
  CloseHandle(h);
  return ok;
}

// Creates path.part-<process>-<number> with CREATE_NEW, which fails on any existing name, so no
// other file is ever opened; share mode 0 keeps others out while it is written. A taken name moves
// on to the next number, up to 100 tries.
std::FILE* CreateFileBeside(const std::wstring& path, std::wstring& tempPath) {
  // Two threads may write files at once (a dump beside a trace).
  static std::atomic<unsigned> sequence{0};
  for (int tries = 0; tries < 100; ++tries) {
    // Example: out.txt in process 412 with the counter at 6 gives out.txt.part-412-7; the atomic
    // counter keeps threads on different names.
    tempPath = path + L".part-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++sequence);
    HANDLE handle = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = ErrnoFromWin32(error);
      return nullptr;
    }
    // On success the descriptor owns the handle, so only _close or fclose releases it later; on
    // failure the handle is still open and is closed here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
      CloseHandle(handle);
      DeleteFileW(tempPath.c_str());
      errno = EIO;
      return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
      // Closing the descriptor closes its handle too; the null file is returned with errno EIO.
      _close(fd);
      DeleteFileW(tempPath.c_str());
      errno = EIO;
    }
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

bool SyncAndClose(std::FILE* file) {
  // fflush first moves the stdio buffer into the file, so FlushFileBuffers then pushes all of it
  // to the disk.
  bool ok = std::fflush(file) == 0;
  int error = ok ? 0 : errno;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (ok && !FlushFileBuffers(handle)) {
    ok = false;
    error = ErrnoFromWin32(GetLastError());
  }
  // fclose runs whatever happened before, so the file is always closed; its failure counts only
  // when nothing failed earlier.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) errno = error;
  return ok;
}

bool RenameReplacing(const std::wstring& from, const std::wstring& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only after the rename is flushed to the disk.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  errno = ErrnoFromWin32(GetLastError());
  return false;
}

bool RemoveFile(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  errno = ErrnoFromWin32(GetLastError());
  return false;
}

std::FILE* OpenForReading(const std::wstring& path) {
  return _wfopen(path.c_str(), L"rb");
}

std::FILE* OpenForWriting(const std::wstring& path) {
  return _wfopen(path.c_str(), L"wb");
}

std::wstring ExecutablePath() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A result of MAX_PATH means the path was cut short, so it counts as unknown.
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(buffer, n);
}

bool ListHexEntries(const std::wstring& folder, FolderListing& listing) {
  listing = FolderListing{};
  // folder must end with a separator, as the pattern is folder followed by *.hex; entries keep
  // FindFirstFileW's order, unsorted.
  const std::wstring pattern = folder + L"*.hex";
  // The wildcard listing refuses patterns of MAX_PATH characters or more.
  if (pattern.size() >= MAX_PATH) return false;
  listing.folder = AbsoluteFolder(folder);

  // Directory identity for the walk's loop guard (junctions and symbolic
  // links can lead back into a folder); opening a folder needs
  // FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE dir =
      CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(dir, &info)) {
      listing.hasKey = true;
      listing.key.volume = info.dwVolumeSerialNumber;
      // The 64-bit file index is joined from two halves: high 1 and low 5 give 0x100000005.
      listing.key.index =
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(dir);
  }

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    listing.entries.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

std::wstring PathFromArgument(const char* argument) {
  return FromCodePage(argument, CP_ACP);
}

std::string PathForDisplay(const std::wstring& path) {
  // Measured first with the NUL included, then converted and the NUL dropped; characters the ANSI
  // code page lacks come out as its default character.
  const int n = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// No access asked for: the identity only, whoever holds the file.
bool FileKeyAt(const std::wstring& path, FolderKey& key) {
  // Backup semantics lets a folder open too; the open follows links, so the key is that of the
  // target.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!known) return false;
  key.volume = info.dwVolumeSerialNumber;
  key.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace kbt::platform

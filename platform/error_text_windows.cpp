// Win32 error codes as words: the system's own message (in the language of
// the user's Windows) and the number, which is what a search or a support
// request needs when the message is in another language.
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/error_text.h"

namespace kbt {

std::string Win32ErrorText(unsigned long code) {
  std::string text;
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::wstring body(message, length);
    // The messages end in a full stop and CR LF; the text goes on after them.
    while (!body.empty() && (body.back() == L'\n' || body.back() == L'\r' || body.back() == L' ' ||
                             body.back() == L'.'))
      body.pop_back();
    const int size = WideCharToMultiByte(CP_UTF8, 0, body.data(), static_cast<int>(body.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      text.assign(static_cast<std::size_t>(size), '\0');
      WideCharToMultiByte(CP_UTF8, 0, body.data(), static_cast<int>(body.size()), text.data(), size,
                          nullptr, nullptr);
      text += ' ';
    }
  }
  if (message != nullptr) LocalFree(message);
  return text + "(error " + std::to_string(code) + ")";
}

namespace platform {

int ErrnoFromWin32(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

}  // namespace platform
}  // namespace kbt

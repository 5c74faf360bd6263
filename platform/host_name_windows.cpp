/*
 * Takes the computer name from GetComputerNameW and converts it to UTF-8 in two passes, the first
 * measuring the byte count and the second writing; a failed call, an empty name or a conversion
 * that writes fewer bytes gives the fallback name.
 */
#include <windows.h>

#include "platform/host_name.h"

namespace kbt::platform {

// The NetBIOS name, as COMPUTERNAME and the Windows dialogs show it.
std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length) || length == 0) return "station";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), nullptr, 0,
                                        nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes <= 0 || WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), out.data(),
                                        bytes, nullptr, nullptr) != bytes)
    return "station";
  return out;
}

}  // namespace kbt::platform

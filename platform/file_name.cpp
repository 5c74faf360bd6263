#include "platform/file.h"

namespace kbt::platform {

std::wstring FileName(const std::wstring& path) {
  // A drive-relative path (C:fw.hex) names its file after the colon; on
  // POSIX a colon is a character of the name.
  const bool driveColon = kPathSeparator == L'\\';
  std::size_t at = path.size();
  while (at > 0 && !IsPathSeparator(path[at - 1]) && !(driveColon && path[at - 1] == L':')) --at;
  return path.substr(at);
}

}  // namespace kbt::platform

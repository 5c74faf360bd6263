#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace kbt {

std::string ErrnoReason(int error) {
  if (error == 0) return "unknown error";
  // The file calls' own codes for what cannot be read as a file.
  if (error == EISDIR) return "is a folder, not a file";
  if (error == ENOTSUP) return "not a regular file";
  return std::strerror(error);
}

}  // namespace kbt

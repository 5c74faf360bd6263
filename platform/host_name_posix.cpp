/*
 * gethostname writes into a zeroed buffer one byte short, so a cut-off name stays terminated.
 */
#include <unistd.h>

#include "platform/host_name.h"

namespace kbt::platform {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "station";
  return name;
}

}  // namespace kbt::platform

// This machine's name, as the system gives it: the default name of a
// station in the shared record.
#pragma once

#include <string>

namespace kbt::platform {

// "station" where the system gives none.
std::string HostName();

}  // namespace kbt::platform

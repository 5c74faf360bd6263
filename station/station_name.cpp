/*
 * Keeps a station name in a file beside the results log, named after the log with ".station"
 * added, as one line behind a fixed tag. ChooseStationName weighs a given name against the kept
 * one, and KeepStationName writes the file through AtomicFile.
 */
#include "station/station_name.h"

#include <fstream>

#include "platform/atomic_file.h"
#include "platform/file.h"

namespace kbt {
namespace {

constexpr char kMagic[] = "kbupdate-station 1 ";

std::string SidecarPath(const std::string& logPath) {
  return logPath + ".station";
}

}  // namespace

std::string KeptStationName(const std::string& logPath) {
  std::ifstream in(SidecarPath(logPath), std::ios::binary);
  std::string line;
  // A missing file, an empty one, or a first line without the tag all give an empty name, meaning
  // nothing is kept.
  if (!std::getline(in, line) || line.rfind(kMagic, 0) != 0) return {};
  // sizeof counts the terminating zero, hence the minus one.
  return line.substr(sizeof kMagic - 1);
}

bool KeepStationName(const std::string& logPath, const std::string& name, std::string& error) {
  AtomicFile file;
  // Create, write, then commit, stopping at the first step that fails and leaving its message in
  // `error`.
  return file.Create(platform::PathFromArgument(SidecarPath(logPath).c_str()), error) &&
         file.Write(kMagic + name + "\n", error) && file.Commit(error);
}

bool ChooseStationName(const std::string& logPath, const std::string& given, bool rename,
                       const std::string& fallback, std::string& name, std::string& error) {
  const std::string kept = KeptStationName(logPath);
  if (given.empty()) {
    name = kept.empty() ? fallback : kept;
    return true;
  }
  // No kept name, or the same one, needs no rename.
  if (!kept.empty() && kept != given && !rename) {
    error = logPath + " was written by station '" + kept + "' (" + SidecarPath(logPath) +
            "), not '" + given + "'; give --rename-station to use '" + given +
            "' for its rows all the same";
    return false;
  }
  name = given;
  return true;
}

}  // namespace kbt

// The station name a results log is written under, kept beside it in
// LOG.station (as LOG.dbsent keeps the database's confirmation), so that
// rows sent later (`kbupdate results push`) carry the name that the rows
// sent live carry, whatever machine pushes them. One line:
//   kbupdate-station 1 NAME
#pragma once

#include <string>

namespace kbt {

// The name kept beside `logPath`; empty where none is (a log of an earlier
// kbupdate, or none written yet).
std::string KeptStationName(const std::string& logPath);
// Keeps `name` beside `logPath`; false with `error` where it cannot.
bool KeepStationName(const std::string& logPath, const std::string& name, std::string& error);

// The name to write or send the log's rows under: `given` (--station-name),
// else the kept one, else `fallback` (the host name). A given name that
// differs from the kept one is refused (false, with the sentence in
// `error`) unless `rename` says the user means it.
bool ChooseStationName(const std::string& logPath, const std::string& given, bool rename,
                       const std::string& fallback, std::string& name, std::string& error);

}  // namespace kbt

// What the station's tests share of files: a temporary folder, a file read
// whole, and the results log read back record by record.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kbt::test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Records by line, split on commas (the test's fields hold none).
inline std::vector<std::vector<std::string>> Records(const fs::path& path) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
      const std::size_t comma = line.find(',', at);
      fields.push_back(line.substr(at, comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    out.push_back(std::move(fields));
  }
  return out;
}

enum Column { kTime, kLocation, kSerial, kResult, kDuration, kFirmware, kSha, kCounter, kReason };

class TempDir {
 public:
  TempDir() {
    path = fs::temp_directory_path() / ("station-test-" + std::to_string(std::random_device{}()) +
                                        "-" + std::to_string(next++));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
  static inline int next = 0;
};

}  // namespace kbt::test

// The converter's and the signature check's tables of cases, in one place for
// every build that runs them: the native tests (hex_to_bin_test.cpp,
// firmware_signature_test.cpp) and the browser page's tests, which get the
// same table as JSON (web/tests/image_cases_json.cpp) and run it through the
// page's own WebAssembly under Node. Plain data: no test framework here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kbt::test {

// One record with its proper checksum, without line end.
std::string Rec(unsigned address, unsigned type, std::initializer_list<unsigned> data);

inline constexpr std::uint8_t kUntouched = 0xEE;  // what the test's caller left in the image

// Lines the tables share with other tests. Functions, not variables: the
// tables are made while the tests' own variables are (at static
// initialisation), and no order between files is defined there.
std::string EndLine();     // the End record line
std::string DataLine30();  // three bytes at 0x30
std::string LongLine();    // longer than the reader's 255-character pieces

struct Region {
  std::size_t address;
  std::vector<std::uint8_t> bytes;
};

struct ConvertCase {
  const char* name;
  std::string file;
  long imageEnd;                // bytes below it are written (gaps as 0)
  std::vector<Region> regions;  // non-zero content below Image end
  bool exchange = false;        // bytes 0x37FB..0x37FD written as 0
};

// Files and the image each one leaves, over an image prefilled with
// kUntouched, so that every byte the conversion writes, and only those, shows.
const std::vector<ConvertCase>& ConvertCases();

struct SignatureCase {
  const char* name;
  // Bytes placed into an all-zero image, at their offsets.
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> placed;
  std::optional<std::size_t> offset;  // the first offset found, none when absent
};

const std::vector<SignatureCase>& SignatureCases();

}  // namespace kbt::test

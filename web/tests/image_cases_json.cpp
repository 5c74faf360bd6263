// Prints the converter's and the signature check's table of cases
// (tests/image/image_cases.h) as JSON, for the page's tests under Node:
//   {"convert": [{"name", "file" (bytes), "imageEnd", "regions":
//      [{"address", "bytes"}], "exchange"}],
//    "signature": [{"name", "placed": [{"address", "bytes"}], "offset"}]}
// with "offset" -1 where the signature is absent.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/image/image_cases.h"

namespace {

void Bytes(const std::vector<unsigned char>& bytes) {
  std::printf("[");
  for (std::size_t i = 0; i < bytes.size(); ++i) std::printf(i ? ",%u" : "%u", bytes[i]);
  std::printf("]");
}

std::vector<unsigned char> Of(const std::string& text) {
  return {text.begin(), text.end()};
}

}  // namespace

int main() {
  using namespace kbt::test;
  std::printf("{\"convert\":[\n");
  const auto& convert = ConvertCases();
  for (std::size_t i = 0; i < convert.size(); ++i) {
    const ConvertCase& c = convert[i];
    std::printf("%s{\"name\":\"%s\",\"file\":", i ? ",\n" : "", c.name);
    Bytes(Of(c.file));
    std::printf(",\"imageEnd\":%ld,\"exchange\":%s,\"regions\":[", c.imageEnd,
                c.exchange ? "true" : "false");
    for (std::size_t r = 0; r < c.regions.size(); ++r) {
      std::printf("%s{\"address\":%zu,\"bytes\":", r ? "," : "", c.regions[r].address);
      Bytes(c.regions[r].bytes);
      std::printf("}");
    }
    std::printf("]}");
  }
  std::printf("],\n\"signature\":[\n");
  const auto& signature = SignatureCases();
  for (std::size_t i = 0; i < signature.size(); ++i) {
    const SignatureCase& c = signature[i];
    std::printf("%s{\"name\":\"%s\",\"placed\":[", i ? ",\n" : "", c.name);
    for (std::size_t p = 0; p < c.placed.size(); ++p) {
      std::printf("%s{\"address\":%zu,\"bytes\":", p ? "," : "", c.placed[p].first);
      Bytes(c.placed[p].second);
      std::printf("}");
    }
    std::printf("],\"offset\":%ld}", c.offset ? static_cast<long>(*c.offset) : -1L);
  }
  std::printf("]}\n");
  return 0;
}

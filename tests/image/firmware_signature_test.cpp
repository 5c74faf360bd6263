// FindFirmwareSignature: 30 bytes of UTF-16LE text at any start offset
// below 14306; and the demo firmware that the main job flashes.
#include "image/firmware_signature.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "image/hex_to_bin.h"
#include "tests/image/image_cases.h"
#include "tests/platform/temp_dir.h"

namespace kbt {
namespace {

using test::SignatureCase;

class SignatureTest : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTest, FirstOffsetOrNotFound) {
  std::vector<std::uint8_t> image(kImageSize, 0);
  for (const auto& [at, bytes] : GetParam().placed)
    std::memcpy(image.data() + at, bytes.data(), bytes.size());
  EXPECT_EQ(FirmwareSignatureOffset(image.data()), GetParam().offset);
  EXPECT_EQ(FindFirmwareSignature(image.data()), GetParam().offset.has_value());
}

INSTANTIATE_TEST_SUITE_P(FindFirmwareSignature, SignatureTest,
                         testing::ValuesIn(test::SignatureCases()),
                         [](const testing::TestParamInfo<SignatureCase>& info) {
                           return std::string(info.param.name);
                         });

// The file the main job flashes: converts, carries the signature well inside
// the image, jumps from its reset vector to its code (not to 0x3800, so no
// Start-byte exchange), and holds a few KiB of program.
TEST(DemoFirmware, ConvertsWithSignatureAndResetJump) {
  std::vector<std::uint8_t> image(kImageSize, 0);
  const std::wstring path = std::filesystem::path(KB_SOURCE_DIR "/res/demo/firmware.hex").wstring();
  ASSERT_EQ(HexToBin(path, image.data()).status, kHexToBinRead);
  const auto offset = FirmwareSignatureOffset(image.data());
  ASSERT_TRUE(offset.has_value());
  EXPECT_LT(*offset, 14306u);
  EXPECT_EQ(image[0], 0x02) << "LJMP at the reset vector";
  const unsigned target = image[1] << 8 | image[2];
  EXPECT_NE(target, 0x3800u);
  EXPECT_NE(image[target], 0) << "the reset jump lands on code";
  std::size_t used = 0;
  for (const std::uint8_t b : image) used += b != 0;
  EXPECT_GT(used, 2048u);
}

}  // namespace
}  // namespace kbt

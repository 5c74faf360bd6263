#include "image/firmware_image.h"

#include <cstring>

#include "image/firmware_signature.h"
#include "image/hex_to_bin.h"

namespace kbt {

namespace {

FirmwareLoadResult Checked(const HexToBinResult& converted, const std::uint8_t* image) {
  if (!converted.Read())
    return {
        converted.status == kHexToBinNotOpened ? FirmwareLoad::NotOpened : FirmwareLoad::NotRead,
        converted.reason};
  if (!FindFirmwareSignature(image)) return {FirmwareLoad::NoSignature, {}};
  return {};
}

}  // namespace

FirmwareLoadResult LoadFirmware(const std::wstring& path, std::uint8_t* image) {
  std::memset(image, 0, kImageSize);
  const HexToBinResult converted = HexToBin(path, image);
  return Checked(converted, image);
}

FirmwareLoadResult LoadFirmware(ByteSource& source, std::uint8_t* image) {
  std::memset(image, 0, kImageSize);
  const HexToBinResult converted = HexToBin(source, image);
  return Checked(converted, image);
}

}  // namespace kbt

// The tables of image_cases.h.
#include "tests/image/image_cases.h"

#include <cstdio>

namespace kbt::test {

// One record with its proper checksum, without line end.
std::string Rec(unsigned address, unsigned type, std::initializer_list<unsigned> data) {
  // The record body is count, address high byte, address low byte, type, then the data. For
  // example, Rec(0x30, 0, {0x02, 0x33, 0x7A}) gives the body 03 00 30 00 02 33 7A.
  std::vector<unsigned> body = {static_cast<unsigned>(data.size()), address >> 8, address & 0xFF,
                                type};
  body.insert(body.end(), data);
  unsigned sum = 0;
  std::string text = ":";
  char hex[3];
  for (const unsigned b : body) {
    // Masking each value to one byte keeps it at two hex digits, which fits the three-byte buffer
    // with its terminator.
    std::snprintf(hex, sizeof hex, "%02X", b & 0xFF);
    text += hex;
    sum += b;
  }
  // The checksum is the two's complement of the byte sum. In the example the sum is 0xE2, giving
  // 0x1E and ":0300300002337A1E". A sum whose low byte is 0 gives 0x100, which the final mask
  // turns into 00.
  std::snprintf(hex, sizeof hex, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return text + hex;
}

std::string EndLine() {
  return ":00000001FF\n";
}

// Three bytes at 0x30, so a file holding this line alone has an image end of 0x33.
std::string DataLine30() {
  return Rec(0x30, 0, {0x02, 0x33, 0x7A}) + "\n";
}

// ":02000000AA" plus 244 'Z' makes exactly 255 characters. The Rec that follows falls into a
// second piece and is read as a line of its own, storing 0xBB at 0x50. The first piece's second
// data field "ZZ" reads as 0, which is why that case expects AA 00 at address 0.
std::string LongLine() {
  return std::string(":02000000AA") + std::string(244, 'Z') + Rec(0x50, 0, {0xBB}) + "\n";
}

namespace {

// A record of 0x7A = 122 data bytes of 0x5A at 0x100. Its "00" checksum field is not examined by
// the converter.
std::string Line122() {
  std::string line = ":7A010000";
  for (int i = 0; i < 122; ++i) line += "5A";
  return line + "00\n";  // 11 + 244 = 255 characters before the line feed
}

// Widens ASCII text to UTF-16LE: each character is followed by a zero high byte, so the
// 15-character signature becomes 30 bytes.
std::vector<std::uint8_t> Utf16(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (const char c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

}  // namespace

const std::vector<ConvertCase>& ConvertCases() {
  // Built once, on the first call, in a function-local static and returned by reference. Each case
  // gives a name, the file text, the expected image end, the regions written, and optionally
  // whether the Start-byte exchange applies.
  static const std::vector<ConvertCase> cases = [] {
    const std::string kEnd = EndLine();
    const std::string kData30 = DataLine30();
    const std::string kLongLine = LongLine();
    const std::string k122 = Line122();
    return std::vector<ConvertCase>{

        ConvertCase{"EmptyFile", "", 0, {}}, ConvertCase{"OnlyEndRecord", kEnd, 0, {}},
        ConvertCase{"DataLine", kData30 + kEnd, 0x33, {{0x30, {0x02, 0x33, 0x7A}}}},
        ConvertCase{"NoEndRecordReadsToEndOfFile", kData30, 0x33, {{0x30, {0x02, 0x33, 0x7A}}}},
        ConvertCase{
            "CrLfLineEnds",
            Rec(0x30, 0, {0x02, 0x33, 0x7A}) + "\r\n:00000001FF\r\n" + Rec(0x40, 0, {1}) + "\r\n",
            0x33,
            {{0x30, {0x02, 0x33, 0x7A}}}},
        ConvertCase{"LowerCaseDigits", ":03001a00020a0b00\n", 0x1D, {{0x1A, {0x02, 0x0A, 0x0B}}}},
        ConvertCase{"NothingAfterEndRecordIsRead", kEnd + kData30, 0, {}},
        ConvertCase{"InexactEndRecordsAreDataLines",
                    ":00000001ff\n:00000001FF \n:00000001FF\r\r\n" + kData30 + ":00000001FF",
                    0x33,
                    {{0x30, {0x02, 0x33, 0x7A}}}},
        ConvertCase{"ChecksumAndTypeNotExamined",
                    ":0200100011229900\n?0200200033449900\n",
                    0x22,
                    {{0x10, {0x11, 0x22}}, {0x20, {0x33, 0x44}}}},
        ConvertCase{"AddressRecordsStoreTheirBytes",
                    Rec(0, 0, {0x02, 0x01, 0x00, 0x32}) + "\n" + Rec(0, 4, {0x00, 0x01}) + "\n" +
                        Rec(0x10, 0, {0xAA}) + "\n" + Rec(0, 5, {0x00, 0x00, 0x00, 0xCD}) + "\n",
                    0x11,
                    {{0, {0x00, 0x00, 0x00, 0xCD}}, {0x10, {0xAA}}}},
        ConvertCase{"LaterLineWinsWhereLinesOverlap",
                    Rec(0x100, 0, {1, 2, 3, 4}) + "\n" + Rec(0x102, 0, {9}) + "\n" +
                        Rec(0x80, 0, {7}) + "\n",
                    0x104,
                    {{0x80, {7}}, {0x100, {1, 2, 9, 4}}}},
        ConvertCase{"BytesFrom0x3800OnAreDropped",
                    Rec(0x37F8, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) + "\n" +
                        Rec(0x4000, 0, {0x55}) + "\n",
                    0x3800,
                    {{0x37F8, {1, 2, 3, 4, 5, 6, 7, 8}}}},
        ConvertCase{"RecordOf122BytesFillsTheLineBuffer",
                    k122,
                    0x100 + 122,
                    {{0x100, std::vector<std::uint8_t>(122, 0x5A)}}},
        ConvertCase{
            "LongLineTailIsALineOfItsOwn", kLongLine, 0x51, {{0, {0xAA, 0}}, {0x50, {0xBB}}}},
        ConvertCase{"BlankAndShortLinesStoreNothing",
                    "\n\r\n:\n:0\n   \n" + kData30,
                    0x33,
                    {{0x30, {0x02, 0x33, 0x7A}}}},
        // Positions past the line read as the end of the field: the missing
        // bytes are 0, never characters of the longer line before.
        ConvertCase{"CountBeyondTheLineStoresZeros",
                    ":0400000011223344AA\n:04000000BB\n",
                    4,
                    {{0, {0xBB, 0, 0, 0}}}},
        ConvertCase{
            "CountBeyondTheLineBuffer",
            Rec(0xF0, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}) + "\n:FF000000AABB\n",
            0x100,
            {{0, {0xAA, 0xBB}}, {0xFF, {1}}}},
        // A minus sign makes the address negative: the line is dropped, also
        // the bytes that would have reached address 0 and above.
        ConvertCase{"NegativeAddressDropsTheLine",
                    ":03-00100AABBCC00\n" + kData30,
                    0x33,
                    {{0x30, {0x02, 0x33, 0x7A}}}},
        ConvertCase{"FieldsFollowStrtol", ": 3+0x0---1-f 9\n", 3, {{0, {0xFF, 0xF1, 0x09}}}},
        ConvertCase{
            "StartByteExchange",
            Rec(0, 0, {0x02, 0x38, 0x00, 0x11}) + "\n" + Rec(0x37FB, 0, {0x02, 0x00, 0x80}) + "\n",
            0x37FE,
            {{0, {0x02, 0x00, 0x80, 0x11}}},
            true},
        ConvertCase{"StartByteExchangeAnyByte0NothingAtTheTop",
                    Rec(0, 0, {0xAB, 0x38, 0x00, 0x11}) + "\n",
                    4,
                    {{0, {0x00, 0x00, 0x00, 0x11}}},
                    true},
        ConvertCase{"NoExchangeFor3801",
                    Rec(0, 0, {0x02, 0x38, 0x01}) + "\n" + Rec(0x37FB, 0, {1, 2, 3}) + "\n",
                    0x37FE,
                    {{0, {0x02, 0x38, 0x01}}, {0x37FB, {1, 2, 3}}}},
        ConvertCase{"NoExchangeFor3900",
                    Rec(0, 0, {0x02, 0x39, 0x00}) + "\n" + Rec(0x37FB, 0, {1, 2, 3}) + "\n",
                    0x37FE,
                    {{0, {0x02, 0x39, 0x00}}, {0x37FB, {1, 2, 3}}}}};
  }();
  // Every call after the first returns the same vector without rebuilding it.
  return cases;
}

const std::vector<SignatureCase>& SignatureCases() {
  // Each case lists byte runs copied into a zeroed image in order, so a later run overwrites an
  // earlier one. It also gives the expected first signature offset, or nullopt if none is found.
  static const std::vector<SignatureCase> cases = [] {
    const auto kSig = Utf16("KORVANE CO.,LTD");
    // The same letters one byte each. This must not match, because the search wants the zero high
    // bytes of UTF-16LE.
    const std::vector<std::uint8_t> kNarrow = {'K', 'O', 'R', 'V', 'A', 'N', 'E', ' ',
                                               'C', 'O', '.', ',', 'L', 'T', 'D'};
    // In HighBytesMustBeZero, 0x20 written at 0x101 replaces the zero high byte of the first
    // letter, which breaks the match. In FirstOfTwoCopies the copy at the lower offset, 0x1001, is
    // expected even though it is placed second.
    return std::vector<SignatureCase>{

        SignatureCase{"AllZero", {}, std::nullopt},
        SignatureCase{"AtOffset0", {{0, kSig}}, 0},
        SignatureCase{"OddOffset", {{0x1233, kSig}}, 0x1233},
        SignatureCase{"LastStartOffset14305", {{14305, kSig}}, 14305},
        SignatureCase{"Offset14306TouchesTheLastByte", {{14306, kSig}}, std::nullopt},
        SignatureCase{"FirstOfTwoCopies", {{0x2000, kSig}, {0x1001, kSig}}, 0x1001},
        SignatureCase{"EightBitText", {{0x100, kNarrow}}, std::nullopt},
        SignatureCase{"LowerCaseLetter", {{0x100, Utf16("KORVANE CO.,LTd")}}, std::nullopt},
        SignatureCase{"HighBytesMustBeZero", {{0x100, kSig}, {0x101, {0x20}}}, std::nullopt},
        SignatureCase{"WithoutItsLastCodeUnit", {{0x100, Utf16("KORVANE CO.,LT")}}, std::nullopt}};
  }();
  // As with ConvertCases, the table is built once and shared by every test that asks for it.
  return cases;
}

}  // namespace kbt::test

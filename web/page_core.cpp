// The page's WebAssembly side: what the dialog's Start and its Update
// worker do, as exports the page's script calls. The script owns the
// window (the file, the chooser, the button and its colours, the bar); this
// file owns the image, converts and checks it exactly as Start does
// (LoadFirmware), brings the keyboard into update mode (AwaitUpdateMode)
// and runs the update (UpdateSession) over WebHID, telling the script each
// Progress step as the dialog's bar gets it.
//
// kb_update and kb_read_back are the exports that wait (Asyncify): the
// script calls them with ccall(..., {async: true}) and gets a promise of
// the result.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "device/hid.h"
#include "device/keyboards.h"
#include "device/session.h"
#include "device/update_counter.h"
#include "device/update_mode.h"
#include "device/web/hid_web.h"
#include "image/byte_source.h"
#include "image/firmware_image.h"
#include "image/firmware_signature.h"
#include "image/hex_to_bin.h"
#include "image/hex_writer.h"

// What the page shows; each does nothing where no page is attached (the
// tests under Node).
// clang-format off
EM_JS(void, kb_page_step, (), { if (Module.kbPage) Module.kbPage.progressStep(); });
EM_JS(void, kb_page_stage, (int stage), { if (Module.kbPage) Module.kbPage.stage(stage); });
EM_JS(void, kb_page_note, (const char* line), {
  if (Module.kbPage) Module.kbPage.note(UTF8ToString(line));
});
// clang-format on

namespace kbt {
namespace {

// The stages the page tells apart while a run gets under way.
enum PageStage : int {
  kStageLooking = 1,   // listing the granted keyboards
  kStageEntering = 2,  // the Enter-update-mode pair goes out
  kStageBack = 3,      // back in update mode, the settling time runs
  kStageReady = 4,     // the update-mode keyboard is ready: the run starts
};

// What kb_update returns besides the run's own 0 and 2.
enum UpdateOutcome : int {
  kNoKeyboard = 10,  // no granted keyboard of ours
  kNotBack = 11,     // it did not come back in update mode
};

std::array<std::uint8_t, kImageSize> g_Image{};
std::string g_ReadBackHex;  // the last read-back as Intel HEX
UpdateCounter g_Counter;    // one per page, as one per program

void PageSleep(unsigned ms) {
  emscripten_sleep(ms);
}

class PageSink final : public SessionSink {
 public:
  void Step(const SessionProgress&) override { kb_page_step(); }
  void Note(const std::string& line) override { kb_page_note(line.c_str()); }
};

HidBackend& Hid() {
  static const std::unique_ptr<HidBackend> hid = MakeWebHidBackend();
  return *hid;
}

DeviceEventSource& Events() {
  static const std::unique_ptr<DeviceEventSource> events = MakeWebHidEventSource();
  return *events;
}

// The granted keyboard in update mode, ready for a session: brought there
// (or taken as it is when it is there already). 0, or an UpdateOutcome.
int ReadyKeyboard(Keyboard& out) {
  HidBackend& hid = Hid();
  kb_page_stage(kStageLooking);
  std::vector<InterfaceProbe> probes;
  if (const HidResult listed = ProbeInterfaces(hid, probes); !listed) {
    kb_page_note(listed.error.c_str());
    return kNoKeyboard;
  }
  const KeyboardList list = FindKeyboards(probes);
  for (const SkippedInterface& s : list.skipped) kb_page_note(s.reason.c_str());
  const Keyboard* keyboard = nullptr;
  for (const Keyboard& k : list.keyboards)
    if (k.Complete()) {
      keyboard = &k;
      break;
    }
  if (!keyboard) return kNoKeyboard;

  HidBusWatch watch(hid, &Events(), PageSleep);
  UpdateModeOptions options;
  options.sleep = PageSleep;
  options.told = [](UpdateModeOptions::Step step, const Keyboard&) {
    kb_page_stage(step == UpdateModeOptions::Step::Entering ? kStageEntering : kStageBack);
  };
  const UpdateModeResult ready = AwaitUpdateMode(hid, watch, {*keyboard}, options).front();
  if (ready.outcome != UpdateModeResult::Outcome::Ready) {
    if (!ready.error.empty()) kb_page_note(ready.error.c_str());
    return kNotBack;
  }
  out = ready.keyboard;
  kb_page_stage(kStageReady);
  return 0;
}

SessionInterfaces InterfacesOf(const Keyboard& k) {
  return {k.data, k.command, k.location, k.listed};
}

}  // namespace
}  // namespace kbt

using namespace kbt;

extern "C" {

// The image buffer the page's conversion fills, kImageSize bytes.
EMSCRIPTEN_KEEPALIVE std::uint8_t* kb_image() {
  return g_Image.data();
}

EMSCRIPTEN_KEEPALIVE int kb_image_size() {
  return static_cast<int>(kImageSize);
}

// Start's conversion of the file's bytes: 0 loaded, 1 not read, 2 without
// the signature (FirmwareLoad's order, NotOpened being the script's own).
EMSCRIPTEN_KEEPALIVE int kb_load(const char* bytes, int length) {
  MemoryByteSource source({bytes, static_cast<std::size_t>(length)});
  switch (LoadFirmware(source, g_Image.data()).status) {
    case FirmwareLoad::Loaded:
      return 0;
    case FirmwareLoad::NotOpened:
    case FirmwareLoad::NotRead:
      return 1;
    case FirmwareLoad::NoSignature:
      return 2;
  }
  return 1;
}

// The converter alone over `image` as the caller left it (the tests prefill
// it to see which bytes it writes): HexToBin's status.
EMSCRIPTEN_KEEPALIVE int kb_hex_to_bin(const char* bytes, int length, std::uint8_t* image) {
  MemoryByteSource source({bytes, static_cast<std::size_t>(length)});
  return HexToBin(source, image).status;
}

// The signature's first offset in a kImageSize-byte image, -1 when absent.
EMSCRIPTEN_KEEPALIVE int kb_signature_offset(const std::uint8_t* image) {
  const auto offset = FirmwareSignatureOffset(image);
  return offset ? static_cast<int>(*offset) : -1;
}

// The run over the loaded image: 0 PASS, 2 FAIL, or an UpdateOutcome when
// no run could start.
EMSCRIPTEN_KEEPALIVE int kb_update() {
  Keyboard keyboard;
  if (const int outcome = ReadyKeyboard(keyboard); outcome != 0) return outcome;
  PageSink sink;
  UpdateSession session(Hid(), InterfacesOf(keyboard), g_Image.data(), &sink, g_Counter.Source(),
                        nullptr, PageSleep);
  return session.Run();
}

// The read path: what the keyboard holds, as Intel HEX (kb_read_back_hex),
// then Finish so that it restarts into its firmware; nothing is written.
// 0 when all was read, 2 when not, or an UpdateOutcome.
EMSCRIPTEN_KEEPALIVE int kb_read_back() {
  g_ReadBackHex.clear();
  Keyboard keyboard;
  if (const int outcome = ReadyKeyboard(keyboard); outcome != 0) return outcome;
  PageSink sink;
  UpdateSession session(Hid(), InterfacesOf(keyboard), nullptr, &sink, {}, nullptr, PageSleep);
  ReadBack read;
  const int result = session.ReadBackRun(read);
  if (read.imageRead) g_ReadBackHex = ImageToHex(read.image);
  return read.imageRead ? result : kUpdateRunFailed;
}

EMSCRIPTEN_KEEPALIVE const char* kb_read_back_hex() {
  return g_ReadBackHex.c_str();
}

}  // extern "C"

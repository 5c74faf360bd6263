// KeyboardUpdateStation.exe: the production-line station window over the
// machine's HID layer.
//   KeyboardUpdateStation.exe [OPTIONS] [FILE.hex]   (--help lists them)
#include <windows.h>

#include <memory>

#include "app/win32/station_startup.h"
#include "device/platform_hid.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // The program's arguments without its name, each in the ANSI code page.
  const kbt::StationWindowArguments args =
      kbt::ParseWindowArguments(kbt::StationCommandLine(), false);
  // Help, version or an argument error is answered on stdout or stderr where the program has them,
  // else in a message box, and its exit code is returned before any window or device is made.
  if (args.parsed.action != kbt::StationArguments::Action::Run)
    return kbt::AnswerStationWithoutWindow(args.parsed, "KeyboardUpdateStation", false);
  // Both backends are owned here; the program gets only raw pointers, so they must outlive
  // RunStationWindowProgram.
  std::unique_ptr<kbt::HidBackend> hid = kbt::MakePlatformHidBackend();
  std::unique_ptr<kbt::DeviceEventSource> events = kbt::MakePlatformDeviceEventSource();
  kbt::StationWindowProgram program;
  program.hid = hid.get();
  program.events = events.get();
  return kbt::RunStationWindowProgram(instance, args.parsed.options, program);
}

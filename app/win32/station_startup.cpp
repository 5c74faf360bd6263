#include "app/win32/station_startup.h"

#include <shellapi.h>

#include <cstdio>

#include "app/win32/startup.h"
#include "platform/file.h"
#include "ui/win32/station_tiles.h"

namespace kbt {
namespace {

// A program of the windows subsystem has standard handles only where they
// were handed to it (redirected, or Wine's terminal): there it writes, as a
// script expects; elsewhere (started from Explorer) it shows a box.
bool HasStandardHandle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

void Say(const std::string& text, bool error) {
  if (HasStandardHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE)) {
    std::fputs(text.c_str(), error ? stderr : stdout);
    std::fflush(error ? stderr : stdout);
    return;
  }
  MessageBoxW(nullptr, Widen(text).c_str(), error ? L"Error" : L"Keyboard Update Station",
              MB_OK | (error ? MB_ICONHAND : MB_ICONINFORMATION));
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, buffer, nullptr);
  return n > 0 && n < MAX_PATH * 4 ? std::wstring(buffer, n) : path;
}

}  // namespace

std::vector<std::string> StationCommandLine() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(platform::PathForDisplay(words[i]));
  LocalFree(words);
  return args;
}

int AnswerStationWithoutWindow(const StationArguments& args, const char* program, bool demo) {
  const StationAnswer answer = AnswerWithoutWindow(args, program, demo);
  Say(answer.text, answer.error);
  return answer.code;
}

int RunStationWindowProgram(HINSTANCE instance, const StationOptions& options,
                            const StationWindowProgram& program) {
  auto say = [name = std::string(program.name)](const std::string& line) {
    Say(name + ": " + line + "\n", true);
  };
  StationHost host(options, {say, say});
  std::string error;
  if (const int code = OpenStationForWindow(host, error); code != 0) {
    say(error);
    return code;
  }
  InitCommonControlsForDialog();
  // The firmware file's name as the system gives it (the log's column holds
  // it in the ANSI code page; the window shows every character).
  StationWindow window(instance, host.FirmwareName(),
                       FullPath(platform::PathFromArgument(options.log.c_str())));
  if (window.Create() == nullptr) {
    say("the window could not be created");
    return 1;
  }
  StationRunner& runner = host.MakeRunner(*program.hid, program.events, window.Sink());
  if (program.beforeRun) program.beforeRun(window);
  window.Start(runner);
  window.RunMessageLoop();
  window.Close();  // stops the runner if the loop ended another way
  return ExitCodeValue(
      host.Outcome(window.SessionEnded() ? StationStop::Terminated : StationStop::None));
}

}  // namespace kbt

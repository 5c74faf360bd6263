// A system's error codes as words for the user, one form per kind of code,
// so that every layer says why in the same way. Callers add their own
// context in front ("cannot write DLog.txt: ...").
#pragma once

#include <string>

namespace kbt {

// An errno value: the C library's text, but for the codes the file calls
// (platform/file.h) give to what cannot be read or written as a file
// (EISDIR, ENOTSUP), which get plain words of their own.
std::string ErrnoReason(int error);

#ifdef _WIN32
// A Win32 error code: "<the system's message> (error N)", the message in
// UTF-8 without its closing full stop and line end; "(error N)" alone when
// the system has no message for the code.
std::string Win32ErrorText(unsigned long code);

namespace platform {
// The C library's code for the few Win32 errors a file call meets, EIO for
// every other, so that a caller says why through ErrnoReason in the same
// words on every system.
int ErrnoFromWin32(unsigned long code);
}  // namespace platform
#endif

}  // namespace kbt

/*
 * Writes trace records as numbered lines, either into a single file or into one file per keyboard
 * location. Files are opened on first use and cached in files_ by name. Create, Write and Close
 * all hold mutex_, so records from several threads cannot interleave. Only the first failure is
 * kept in error_. A file that failed stays in the map with no handle, so later records for it are
 * dropped rather than reopened.
 */
#include "cli/flash_trace.h"

#include <cerrno>

#include "cli/console.h"
#include "platform/file.h"

namespace kbt::cli {

FlashTrace::FlashTrace(std::string name, bool perKeyboard)
    : name_(std::move(name)), perKeyboard_(perKeyboard) {}

std::string FlashTrace::NameFor(const std::string& location) const {
  // In single-file mode the location is ignored.
  if (!perKeyboard_) return name_;
  // A location names a place on a bus ("1-2.3", "sim-2"); characters that a
  // file name cannot hold become '_'.
  std::string suffix = location;
  for (char& c : suffix) {
    if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|')
      c = '_';
  }
  // For example, "t.log" with the location "1-2:1.0" gives "t.log.1-2_1.0".
  return name_ + "." + suffix;
}

void FlashTrace::Fail(const std::string& name, const std::string& what, int errnum) {
  // Only the first failure is recorded. An errnum of 0 becomes EIO so that the message always
  // gives a reason.
  if (error_.empty())
    error_ = what + " the trace file " + name + ": " + Reason(errnum ? errnum : EIO);
}

FlashTrace::File* FlashTrace::FileFor(const std::string& location) {
  const std::string name = NameFor(location);
  auto it = files_.find(name);
  // A name that failed before returns null and is not opened again.
  if (it != files_.end()) return it->second.file ? &it->second : nullptr;
  // The entry is made before the open, so a failed open is remembered for this name.
  File& f = files_[name];
  errno = 0;
  f.file.reset(platform::OpenForWriting(platform::PathFromArgument(name.c_str())));
  if (!f.file) {
    Fail(name, "cannot create", errno);
    return nullptr;
  }
  return &f;
}

bool FlashTrace::Create(const std::vector<std::string>& locations) {
  std::lock_guard lock(mutex_);
  // A single trace file is keyed by the empty location.
  if (!perKeyboard_) return FileFor("") != nullptr;
  for (const std::string& l : locations)
    if (!FileFor(l)) return false;
  return true;
}

void FlashTrace::Write(const TraceRecord& record) {
  std::lock_guard lock(mutex_);
  File* f = FileFor(record.location);
  if (!f) return;
  const std::string line = FormatTraceLine(++f->count, record) + "\n";
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), f->file.get()) != line.size() ||
      std::fflush(f->file.get()) != 0) {
    Fail(NameFor(record.location), "writing", errno);
    f->file.reset();  // nothing more into a file that has lost a line
  }
}

bool FlashTrace::Close() {
  std::lock_guard lock(mutex_);
  for (auto& [name, f] : files_) {
    if (!f.file) continue;
    errno = 0;
    // release hands the FILE to fclose, and the null left behind makes any later Close skip this
    // entry.
    if (std::fclose(f.file.release()) != 0) Fail(name, "writing", errno);
  }
  // Returns true only if nothing failed in Create, Write or Close.
  return error_.empty();
}

}  // namespace kbt::cli

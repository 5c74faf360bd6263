#include "app/station_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace kbt {
namespace {

std::atomic<int> g_writeEnd{-1};

extern "C" void OnStationSignal(int signal) {
  const int saved = errno;  // the interrupted code may be reading errno
  const unsigned char number = static_cast<unsigned char>(signal);
  if (const int fd = g_writeEnd.load(); fd >= 0) {
    // Non-blocking: a full pipe already holds a stop.
    [[maybe_unused]] const ssize_t n = write(fd, &number, 1);
  }
  errno = saved;
}

}  // namespace

StationSignals::StationSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals' default then
  g_writeEnd = pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Take(); });
  struct sigaction action {};
  action.sa_handler = OnStationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
}

StationSignals::~StationSignals() {
  if (pipe_[0] < 0) return;
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  g_writeEnd = -1;
  notifier_.reset();
  close(pipe_[0]);
  close(pipe_[1]);
}

void StationSignals::Take() {
  unsigned char number = 0;
  bool any = false;
  while (read(pipe_[0], &number, 1) == 1) {
    any = true;
    // The last one decides the exit code, as on the command line.
    stop_ = number == SIGTERM ? StationStop::Terminated : StationStop::Interrupted;
  }
  if (!any || !onStop_) return;
  // Once: closing the window waits for the runs' records; a later signal
  // only changes the exit code.
  std::function<void()> stop = std::move(onStop_);
  onStop_ = nullptr;
  stop();
}

}  // namespace kbt

// A TCP relay on the loopback that holds every byte for a fixed time in each
// direction before passing it on, so that a client on this machine sees the
// round trip of a network link (1 ms each way is a factory's network) while
// the bandwidth stays the loopback's: what arrives is queued with its due
// time and written once that time has come, so a stream is delayed, never
// slowed. The upstream is a Unix socket (a PostgreSQL server's).
//   bench_delay_relay UPSTREAM_SOCKET DELAY_US
// Listens on 127.0.0.1 at a port of the system's choice, prints the port on
// a line of its own, and relays until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadPiece = std::size_t{64} << 10;
// Bytes held per direction before the relay stops reading: the receiver's
// window, so that a slow reader slows the sender as on a real link.
constexpr std::size_t kMaxHeld = std::size_t{4} << 20;

struct Piece {
  Clock::time_point due;
  std::string bytes;  // empty: the sender closed its side
  std::size_t written = 0;
};

struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Piece> queue;
  std::size_t held = 0;
  bool ended = false;  // the sender's close was read
  bool done = false;   // ... and passed on
};

struct Pair {
  Direction up, down;  // client to server, server to client
  bool dead = false;
};

void NonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int ConnectUpstream(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  NonBlocking(fd);
  return fd;
}

// Reads what has come in; false when the pair is to be closed.
bool Take(Direction& d, Clock::duration delay) {
  char buffer[kReadPiece];
  const ssize_t n = read(d.from, buffer, sizeof buffer);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  const auto due = Clock::now() + delay;
  if (n == 0) {
    d.ended = true;
    d.queue.push_back({due, {}, 0});
    return true;
  }
  d.queue.push_back({due, std::string(buffer, static_cast<std::size_t>(n)), 0});
  d.held += static_cast<std::size_t>(n);
  return true;
}

// Writes what is due; false when the pair is to be closed.
bool Give(Direction& d) {
  const auto now = Clock::now();
  while (!d.queue.empty() && d.queue.front().due <= now) {
    Piece& p = d.queue.front();
    if (p.bytes.empty()) {
      shutdown(d.to, SHUT_WR);
      d.done = true;
      d.queue.pop_front();
      continue;
    }
    const ssize_t n = write(d.to, p.bytes.data() + p.written, p.bytes.size() - p.written);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    p.written += static_cast<std::size_t>(n);
    if (p.written < p.bytes.size()) return true;
    d.held -= p.bytes.size();
    d.queue.pop_front();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_delay_relay UPSTREAM_SOCKET DELAY_US\n");
    return 2;
  }
  // A peer gone while bytes wait for it is an error of write, not a signal.
  signal(SIGPIPE, SIG_IGN);
  const std::string upstream = argv[1];
  const auto delay = std::chrono::microseconds(std::atol(argv[2]));

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "bench_delay_relay: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("%u\n", ntohs(address.sin_port));
  std::fflush(stdout);

  std::vector<std::unique_ptr<Pair>> pairs;
  for (;;) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::vector<std::pair<Direction*, short>> owners{{nullptr, 0}};
    auto wake = Clock::time_point::max();
    for (auto& pair : pairs) {
      for (Direction* d : {&pair->up, &pair->down}) {
        if (!d->ended && d->held < kMaxHeld) {
          fds.push_back({d->from, POLLIN, 0});
          owners.emplace_back(d, POLLIN);
        }
        if (!d->queue.empty()) {
          if (d->queue.front().due <= Clock::now()) {
            fds.push_back({d->to, POLLOUT, 0});
            owners.emplace_back(d, POLLOUT);
          } else {
            wake = std::min(wake, d->queue.front().due);
          }
        }
      }
    }
    timespec timeout{};
    timespec* wait = nullptr;
    if (wake != Clock::time_point::max()) {
      const auto left = std::max(Clock::duration::zero(), wake - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
      timeout.tv_nsec = static_cast<long>(ns % 1000000000);
      wait = &timeout;
    }
    if (ppoll(fds.data(), fds.size(), wait, nullptr) < 0 && errno != EINTR) return 1;

    if (fds[0].revents & POLLIN) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = ConnectUpstream(upstream);
        if (server < 0) {
          close(client);
        } else {
          NonBlocking(client);
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          auto pair = std::make_unique<Pair>();
          pair->up.from = pair->down.to = client;
          pair->up.to = pair->down.from = server;
          pairs.push_back(std::move(pair));
        }
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto [d, want] = owners[i];
      Pair* owner = nullptr;
      for (auto& p : pairs)
        if (&p->up == d || &p->down == d) owner = p.get();
      if (!owner || owner->dead) continue;
      if (want == POLLIN && !Take(*d, delay)) owner->dead = true;
      if (want == POLLOUT && !Give(*d)) owner->dead = true;
    }
    // Writes that came due while polling.
    for (auto& pair : pairs)
      for (Direction* d : {&pair->up, &pair->down})
        if (!pair->dead && !Give(*d)) pair->dead = true;
    for (auto it = pairs.begin(); it != pairs.end();) {
      Pair& p = **it;
      if (p.dead || (p.up.done && p.down.done)) {
        close(p.up.from);
        close(p.up.to);
        it = pairs.erase(it);
      } else {
        ++it;
      }
    }
  }
}

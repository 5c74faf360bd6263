// The station's live sender catching up: started over a results log whose
// rows the database has none of (a station that was away from it for a
// shift), it is timed from its start, first connection included, until it
// shows every row confirmed. Prints "SECONDS ROWS_SENT" on one line.
//   bench_store_drain LOG.csv CONNINFO
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "station/unit_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_store_drain LOG.csv CONNINFO\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  kbt::UnitStoreOptions options;
  options.conninfo = argv[2];
  options.station = "bench";
  options.note = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  const auto start = Clock::now();
  std::string error;
  kbt::StoreRefusal refusal = kbt::StoreRefusal::None;
  auto store = kbt::StartUnitStore(options, argv[1], error, refusal);
  if (!store) {
    std::fprintf(stderr, "bench_store_drain: %s\n", error.c_str());
    return 1;
  }
  kbt::UnitStoreStatus s;
  for (;;) {
    s = store->Status();
    if (s.state == kbt::UnitStoreStatus::State::Connected && s.waiting == 0) break;
    if (Clock::now() - start > std::chrono::minutes(30)) {
      std::fprintf(stderr, "bench_store_drain: %zu rows still waiting after 30 minutes\n",
                   s.waiting);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  store->Finish(std::chrono::milliseconds(0));
  std::printf("%.3f %zu\n", seconds, s.sent);
  return 0;
}

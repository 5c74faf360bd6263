#!/usr/bin/env bash
# Prints the station's units per hour over eight simulated keyboards with a
# 2 s operator swap, the same over 64 against the eight, the dialog's
# one-at-a-time cycle with the same swap, and the ratio of eight places to
# it (about 50 s); then the shared record's sending of 100,000 rows against
# psql's \copy on a PostgreSQL server of its own, over the Unix socket and
# at 2 ms round trip (bench/station/bench_store.py, about a minute). Fails
# only when it cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${KB_STATION_BENCH_DIR:-build/native}
targets=(bench_station bench_store_drain bench_delay_relay kbupdate)
for t in bench/station/bench_station bench/station/bench_store_drain \
  bench/station/bench_delay_relay cli/kbupdate; do
  if [ ! -x "$dir/$t" ]; then
    dir=build/bench-station
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKB_BUILD_TESTS=OFF \
      -DKB_BUILD_QT=OFF >/dev/null
    cmake --build "$dir" -j "${JOBS:-2}" --target "${targets[@]}"
    break
  fi
done
timeout 300 "$dir/bench/station/bench_station" 3
timeout 900 python3 bench/station/bench_store.py "$dir/cli/kbupdate" \
  "$dir/bench/station/bench_store_drain" "$dir/bench/station/bench_delay_relay"

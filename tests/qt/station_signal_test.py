#!/usr/bin/env python3
"""The Qt station window ended by SIGTERM or SIGINT in the middle of runs
(log-out, shut-down, kill, Ctrl+C in its terminal): as the command-line
station, it cancels the runs in progress, records each as FAIL
"interrupted", and ends with 143 or 130. Runs the demo window (simulated
keyboards) on Qt's offscreen platform.

usage: station_signal_test.py STATION-DEMO FIRMWARE.hex
"""
import csv
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DEMO = os.path.realpath(sys.argv[1])
HEX = os.path.realpath(sys.argv[2])
PLACES = 2


class StationWindowSignals(unittest.TestCase):
    def run_until_updating_then(self, signum):
        with tempfile.TemporaryDirectory() as d:
            log, bus = os.path.join(d, "r.csv"), os.path.join(d, "bus.txt")
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            proc = subprocess.Popen([DEMO, "--places", str(PLACES), "--log", log,
                                     "--bus-log", bus, HEX], cwd=d, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                # The bus log says when every place's unit is being updated.
                deadline = time.monotonic() + 60
                updating = set()
                while len(updating) < PLACES:
                    self.assertIsNone(proc.poll(), "the window ended by itself")
                    self.assertLess(time.monotonic(), deadline, "no runs began")
                    if os.path.exists(bus):
                        with open(bus) as f:
                            updating = {line.split()[2] for line in f
                                        if line.rstrip().endswith(" updating")}
                    time.sleep(0.05)
                proc.send_signal(signum)
                _, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            with open(log, newline="") as f:
                rows = list(csv.DictReader(f))
            return proc.returncode, rows, err

    def test_each_signal_records_the_runs_and_ends_with_its_code(self):
        for signum, code in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=signum.name):
                returncode, rows, err = self.run_until_updating_then(signum)
                self.assertEqual(returncode, code, err)
                interrupted = [r for r in rows if r["reason"] == "interrupted"]
                self.assertEqual(sorted(r["location"] for r in interrupted),
                                 [f"sim-{k}" for k in range(1, PLACES + 1)], rows)
                for r in interrupted:
                    self.assertEqual(r["result"], "FAIL")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

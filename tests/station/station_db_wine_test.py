#!/usr/bin/env python3
"""Two stations into one PostgreSQL database at once: one Linux kbupdate
(libpq) and one Windows kbupdate.exe under Wine (ODBC: Wine's odbc32 hands
the calls to this machine's unixODBC and Debian's psqlODBC). The server is
stopped in the middle and started again; both stations end by their count,
the Windows log is pushed by kbupdate.exe, and the table and both CSV logs
agree row for row, no unit twice. The Windows station's summary names both.

Then the Windows station window (its demo over eight simulated keyboards)
with --db: its units reach the table under its station name; with
KB_SHOTS_DIR set, its picture with the database's line goes there as
station-win32-database.png.

usage: station_db_wine_test.py KBUPDATE KBUPDATE.EXE STATION_DEMO.EXE FIRMWARE.hex
Needs KB_WINE (the Wine loader), WINEPREFIX and DISPLAY set up as
tools/ci.d/30-windows.sh does.
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import station_pg  # noqa: E402
from station_pg import Server  # noqa: E402

KBUPDATE = os.path.realpath(sys.argv[1])
KBUPDATE_EXE = os.path.realpath(sys.argv[2])
STATION_DEMO_EXE = os.path.realpath(sys.argv[3])
HEX = os.path.realpath(sys.argv[4])
WINE = os.environ.get("KB_WINE", "wine")
UNITS = 18


class Station(station_pg.StationProcess):
    def end(self, timeout=300):
        self.proc.wait(timeout=timeout)
        self.reader.join(timeout=10)
        return self.proc.returncode, self.proc.stderr.read()


def read_log(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f, strict=True))
    return rows[0], rows[1:]


class LinuxAndWindowsStations(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.dir = tempfile.mkdtemp(prefix="kbupdate-db-wine-")
        self.stations = []

    def tearDown(self):
        for s in self.stations:
            s.close()
        self.server.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_one_database_two_systems_a_server_restart_and_a_push(self):
        self.server.sql("CREATE DATABASE line")
        libpq = self.server.link("line", odbc=False)
        odbc = self.server.link("line", odbc=True)
        sim = ["--simulate", "--sim-operator", "--sim-keyboards", "3", "--count", str(UNITS),
               "--json"]
        # Relative paths for the Windows program: its option parser takes
        # "/..." for an option of Windows' form.
        linux = Station([KBUPDATE, "station", *sim, "--log", "linux.csv", "--db", libpq,
                         "--station-name", "linux-1", HEX], self.dir)
        shutil.copy(HEX, os.path.join(self.dir, "fw.hex"))
        windows = Station([WINE, KBUPDATE_EXE, "station", *sim, "--log", "windows.csv", "--db",
                           odbc, "--station-name", "windows-1", "fw.hex"], self.dir)
        self.stations += [linux, windows]
        for s in (linux, windows):
            s.wait_for("3 units with the database connected",
                       lambda s=s: (s.database() or {}).get("state") == "connected" and
                       s.units() >= 3, timeout=240)
        self.server.stop()
        for s in (linux, windows):
            s.wait_for("the server away",
                       lambda s=s: (s.database() or {}).get("state") == "away", timeout=240)
        before = [s.units() for s in (linux, windows)]
        for s, n in zip((linux, windows), before):
            s.wait_for("a unit while the server is away", lambda s=s, n=n: s.units() > n,
                       timeout=240)
        self.server.start()
        for s in (linux, windows):
            code, err = s.end()
            self.assertEqual(code, 0, err)
            self.assertEqual(s.units(), UNITS)
        # What was still waiting at the end (the server came back late) goes
        # by push, from each system's own program.
        r = subprocess.run([WINE, KBUPDATE_EXE, "results", "push", "--db", odbc,
                            "--station-name", "windows-1", "windows.csv"],
                           capture_output=True, text=True, timeout=300, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        print("kbupdate.exe results push: " + r.stdout.strip())
        r = subprocess.run([KBUPDATE, "results", "push", "--db", libpq, "--station-name",
                            "linux-1", "linux.csv"],
                           capture_output=True, text=True, timeout=300, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        print("kbupdate results push: " + r.stdout.strip())

        rows = {}
        for station, log in (("linux-1", "linux.csv"), ("windows-1", "windows.csv")):
            header, logged = read_log(os.path.join(self.dir, log))
            self.assertEqual(len(logged), UNITS)
            at = {name: i for i, name in enumerate(header)}
            table = self.server.sql(
                "SELECT unit_id, serial, result FROM kbupdate_units WHERE station = '%s'"
                " ORDER BY unit_id" % station, "line")
            self.assertEqual(sorted([r[at["unit_id"]], r[at["serial"]], r[at["result"]]]
                                    for r in logged), sorted(table), station)
            rows[station] = len(table)
            print("%s: %d rows in the log, %d in the table" % (station, len(logged), len(table)))
        total = self.server.sql("SELECT count(*), count(DISTINCT unit_id) FROM kbupdate_units",
                                "line")
        self.assertEqual(total, [[str(2 * UNITS), str(2 * UNITS)]])
        r = subprocess.run([WINE, KBUPDATE_EXE, "results", "summary", "--db", odbc],
                           capture_output=True, text=True, timeout=120, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        print(r.stdout, end="")
        for station in rows:
            self.assertIn(station, r.stdout)


    def test_the_station_window_sends_its_units(self):
        self.server.sql("CREATE DATABASE bench")
        shutil.copy(HEX, os.path.join(self.dir, "firmware.hex"))
        shutil.copy(STATION_DEMO_EXE, self.dir)
        r = subprocess.run([WINE, os.path.join(self.dir, os.path.basename(STATION_DEMO_EXE)),
                            "--screenshots", ".", "--log", "w.csv", "--db",
                            self.server.link("bench", odbc=True), "--station-name", "window-1"],
                           capture_output=True, text=True, timeout=300, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        header, logged = read_log(os.path.join(self.dir, "w.csv"))
        at = header.index("unit_id")
        table = self.server.sql("SELECT unit_id FROM kbupdate_units WHERE station = 'window-1'",
                                "bench")
        # The window closes during its second round: those runs end
        # "interrupted", and the last of them may still wait in the log.
        self.assertGreaterEqual(len(table), 8)
        self.assertLessEqual({row[0] for row in table}, {row[at] for row in logged})
        print("window-1: %d rows in the log, %d in the table" % (len(logged), len(table)))
        shots = os.environ.get("KB_SHOTS_DIR")
        if shots:
            subprocess.run(["convert", os.path.join(self.dir, "station-done.bmp"), "-strip",
                            os.path.join(shots, "station-win32-database.png")], check=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

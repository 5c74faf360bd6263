#!/usr/bin/env python3
"""kbupdate station --db and kbupdate results against a real PostgreSQL server
that this test starts itself (initdb into a temporary folder as an
unprivileged user, pg_ctl on a Unix socket in that folder and on a free TCP
port of 127.0.0.1), stopped at the end whatever happens. The faults: two stations into one
database at once, the server stopped in the middle and started again, the
station's connection killed while its INSERT waits, the station killed with
SIGKILL and started again. Each ends with the CSV files and the table
agreeing row for row, no unit twice. A server that cannot be started fails
the test with the reason.

usage: station_db_test.py KBUPDATE FIRMWARE.hex
With KB_DB_LINK=odbc, KBUPDATE is a build whose link to the server is ODBC
(the Windows build's, here through unixODBC and Debian's psqlODBC) and
--db takes ODBC connection strings; the same faults, the same end.
"""
import csv
import glob
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import station_pg
from station_pg import Server

KBUPDATE = os.path.realpath(sys.argv[1])
HEX = os.path.realpath(sys.argv[2])
SIM = ["--simulate", "--sim-operator"]
ODBC = os.environ.get("KB_DB_LINK") == "odbc"


class Station(station_pg.StationProcess):
    """kbupdate station --json in the background, its events collected."""
    started = []  # ended and closed by each test's tearDown

    def __init__(self, folder, log, conninfo, *args, name="st"):
        Station.started.append(self)
        super().__init__([KBUPDATE, "station", "--json", "--log", log, "--db", conninfo,
                          "--station-name", name, *args, HEX], folder)

    def stop(self):
        """SIGINT once every row is in: the runs in progress end, then the totals."""
        self.wait_for("every row sent", lambda: (self.database() or {}).get("state") ==
                      "connected" and self.database()["waiting"] == 0, timeout=60)
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=90)
        self.reader.join(timeout=10)
        return self.proc.stderr.read()


HEADER = "time,location,serial,result,duration_ms,firmware,image_sha256,counter,reason,unit_id"


def log_row(i, time="2026-12-10T10:00:00+01:00", serial="SN", result="PASS", firmware="fw.hex"):
    """One row of a results log, unit id i (rows of one length for one-digit i)."""
    return "%s,sim-1,%s,%s,300,%s,ab,7,,%08d-0000-4000-8000-000000000000\r\n" % (
        time, serial, result, firmware, i)


def write_log(path, rows, mode="w"):
    with open(path, mode, newline="", encoding="utf-8", errors="surrogateescape") as f:
        if mode == "w":
            f.write(HEADER + "\r\n")
        f.write("".join(rows))


def read_log(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f, strict=True))
    return rows[0], rows[1:]


class StationDatabase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(odbc=ODBC)  # fails the whole test, with the reason, when it cannot start

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kbupdate-db-test-")

    def tearDown(self):
        while Station.started:
            Station.started.pop().close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def kbupdate(self, *args, timeout=120):
        return subprocess.run([KBUPDATE, *args], capture_output=True, text=True,
                              timeout=timeout, cwd=self.dir)

    def assert_agree(self, db, station, logs):
        """The table's rows of `station` are the rows of `logs`, one each."""
        logged = {}
        for log in logs:
            header, rows = read_log(log)
            self.assertEqual(header[-1], "unit_id")
            for row in rows:
                self.assertNotIn(row[9], logged, "a unit id twice in the log")
                logged[row[9]] = [row[1], row[2], row[3], row[4], row[7]]
        table = self.server.sql(
            "SELECT unit_id, location, serial, result, duration_ms, coalesce(counter::text, '')"
            " FROM kbupdate_units WHERE station = '%s'" % station, db)
        stored = {r[0]: r[1:] for r in table}
        self.assertEqual(len(stored), len(table))
        self.assertEqual(sorted(stored), sorted(logged))
        for unit_id, fields in logged.items():
            self.assertEqual(stored[unit_id], fields, unit_id)
        return len(logged)

    def test_two_stations_at_once_then_the_summary(self):
        conninfo = self.server.new_database("two")
        stations = [subprocess.Popen(
            [KBUPDATE, "station", *SIM, "--sim-keyboards", "3", "--count", "9", "--log",
             self.path(name + ".csv"), "--db", conninfo, "--station-name", name, HEX],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=self.dir)
            for name in ("bench-1", "bench-2")]
        for s in stations:
            out, err = s.communicate(timeout=120)
            self.assertEqual(s.returncode, 0, err)
            self.assertIn("database: every row sent (9 this run)", out)
        db = "two"
        for name in ("bench-1", "bench-2"):
            self.assertEqual(self.assert_agree(db, name, [self.path(name + ".csv")]), 9)
        self.assertEqual(self.server.sql("SELECT count(*) FROM kbupdate_units", db), [["18"]])
        self.assertEqual(self.server.sql("SELECT version FROM kbupdate_schema", db), [["1"]])

        r = self.kbupdate("results", "summary", "--db", conninfo)
        self.assertEqual(r.returncode, 0, r.stderr)
        print("\n" + r.stdout, end="")
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[1].startswith("bench-1") and lines[2].startswith("bench-2"))
        r = self.kbupdate("results", "summary", "--db", conninfo, "--since", "today", "--json")
        rows = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([(x["station"], x["units"], x["passed"], x["yield"]) for x in rows],
                         [("bench-1", 9, 9, 1.0), ("bench-2", 9, 9, 1.0)])
        self.assertGreater(rows[0]["units_per_hour"], 0)
        r = self.kbupdate("results", "summary", "--db", conninfo, "--since", "2099-01-01")
        self.assertEqual((r.returncode, r.stdout), (0, "no units since 2099-01-01\n"))
        # A second push of a log the database has adds nothing.
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "bench-1",
                          self.path("bench-1.csv"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("0 rows sent, 9 in the database already", r.stdout)

    def test_server_stopped_in_the_middle_and_started_again(self):
        conninfo = self.server.new_database("restart")
        log = self.path("r.csv")
        s = Station(self.dir, log, conninfo, *SIM, "--sim-keyboards", "3")
        s.wait_for("3 units", lambda: s.units() >= 3 and s.database()["waiting"] == 0)
        self.server.stop()
        try:
            before = s.units()
            s.wait_for("away with rows waiting", lambda: s.units() >= before + 3 and
                       s.database()["state"] == "away" and s.database()["waiting"] >= 3)
            self.assertTrue(s.database()["since"])
        finally:
            self.server.start()
        err = s.stop()
        self.assertEqual(s.proc.returncode, 130, err)
        self.assertGreaterEqual(self.assert_agree("restart", "st", [log]), 6)

    def test_connection_killed_while_its_insert_waits(self):
        conninfo = self.server.new_database("killed")
        log = self.path("k.csv")
        s = Station(self.dir, log, conninfo, *SIM, "--sim-keyboards", "2")
        s.wait_for("a first unit in", lambda: s.units() >= 1 and s.database()["waiting"] == 0)
        for _ in range(2):
            # A lock holds the next INSERT where it is; then its backend goes.
            locker = subprocess.Popen(
                ["psql", "-h", self.server.dir, "-U", "postgres", "-d", "killed", "-q"],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                text=True)
            locker.stdin.write("BEGIN; LOCK TABLE kbupdate_units IN EXCLUSIVE MODE;\n")
            locker.stdin.flush()
            waiting = []
            deadline = time.monotonic() + 60
            while not waiting and time.monotonic() < deadline:
                waiting = self.server.sql(
                    "SELECT pid FROM pg_stat_activity WHERE datname = 'killed'"
                    " AND wait_event_type = 'Lock' AND query LIKE 'INSERT INTO kbupdate_units%'")
                time.sleep(0.1)
            self.assertTrue(waiting, "no INSERT ever waited for the lock")
            self.server.sql("SELECT pg_terminate_backend(%s)" % waiting[0][0])
            locker.communicate("COMMIT;\n", timeout=30)
        # Both kills may have hit the same row's INSERT and its retry: wait for
        # a unit after them and for every row to be in before the stop.
        s.wait_for("the rows after the kills in",
                   lambda: s.units() >= 3 and s.database()["waiting"] == 0)
        err = s.stop()
        self.assertEqual(s.proc.returncode, 130, err)
        self.assertGreaterEqual(self.assert_agree("killed", "st", [log]), 3)

    def test_station_killed_and_started_again(self):
        conninfo = self.server.new_database("sigkill")
        log = self.path("s.csv")
        s = Station(self.dir, log, conninfo, *SIM, "--sim-keyboards", "3")
        s.wait_for("3 units in", lambda: s.units() >= 3 and s.database()["waiting"] == 0)
        # Rows held back from the database (a lock), then the station killed.
        locker = subprocess.Popen(
            ["psql", "-h", self.server.dir, "-U", "postgres", "-d", "sigkill", "-q"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        locker.stdin.write("BEGIN; LOCK TABLE kbupdate_units IN EXCLUSIVE MODE;\n")
        locker.stdin.flush()
        before = s.units()
        s.wait_for("3 more units", lambda: s.units() >= before + 3)
        s.proc.kill()
        s.proc.wait()
        locker.communicate("COMMIT;\n", timeout=30)
        _, rows = read_log(log)
        stored = int(self.server.sql("SELECT count(*) FROM kbupdate_units", "sigkill")[0][0])
        self.assertLess(stored, len(rows), "nothing was left waiting at the kill")
        again = Station(self.dir, log, conninfo, *SIM, "--sim-keyboards", "3", "--count", "3")
        again.proc.wait(timeout=90)
        again.reader.join(timeout=10)
        self.assertEqual(again.proc.returncode, 0, again.proc.stderr.read())
        self.assertEqual(self.assert_agree("sigkill", "st", [log]), len(rows) + 3)

    def test_refusals_and_a_server_away_at_start(self):
        conninfo = self.server.new_database("refusals")
        self.server.sql("CREATE ROLE pwuser LOGIN PASSWORD 'right-one'")
        self.server.sql("GRANT ALL ON SCHEMA public TO pwuser", "refusals")
        passfile = self.path("pgpass")
        host = self.server.dir
        log = self.path("x.csv")
        for secret, code in (("wrong-one", 4), ("right-one", 0)):
            with open(passfile, "w") as f:
                f.write("*:*:*:pwuser:%s\n" % secret)
            os.chmod(passfile, 0o600)
            r = subprocess.run(
                [KBUPDATE, "station", "--simulate", "--count", "1", "--log", log, "--db",
                 self.server.link("refusals", "pwuser"), HEX],
                capture_output=True, text=True, timeout=60, env=dict(os.environ,
                                                                      PGPASSFILE=passfile))
            self.assertEqual(r.returncode, code, r.stderr)
            if code:
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertIn("pwuser@%s" % host, r.stderr)
                self.assertIn("password authentication failed", r.stderr)
        # A password on the command line is never shown: not in libpq's
        # complaint about the string (an ODBC driver passes over what it does
        # not know, and the login is refused).
        r = self.kbupdate("station", "--simulate", "--count", "1", "--log", log, "--db",
                          self.server.link("refusals", "pwuser", password="wrong-one",
                                           extra="foo=1"), HEX)
        self.assertEqual(r.returncode, 4 if ODBC else 2, r.stderr)
        if not ODBC:
            self.assertIn("password=***", r.stderr)
        self.assertNotIn("wrong-one", r.stderr + r.stdout)
        # A table of another layout is refused, never written into.
        self.server.sql("CREATE DATABASE layout")
        self.server.sql("CREATE TABLE kbupdate_units (unit_id uuid PRIMARY KEY, station text)",
                        "layout")
        r = self.kbupdate("station", "--simulate", "--count", "1", "--log", log, "--db",
                          self.server.conninfo % "layout", HEX)
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn("layout", r.stderr)
        # Unreachable at start: the station works, the rows wait, push sends them.
        away = self.path("away.csv")
        r = self.kbupdate("station", "--simulate", "--count", "2", "--sim-keyboards", "2",
                          "--log", away, "--db", self.server.link("refusals", host=host + "/none"),
                          "--station-name", "st", HEX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("cannot be reached", r.stderr)
        self.assertIn("database: 2 rows waiting", r.stdout)
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "st", away)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("2 rows sent, 0 in the database already", r.stdout)
        self.assert_agree("refusals", "st", [away])

    def test_without_libpq_a_database_verb_says_which_package(self):
        # libpq (through ODBC: the driver) is opened when a verb first needs
        # it: hidden (/dev/null bound over it in a mount namespace of the
        # run's own), the server here answers, yet each database verb stops
        # with one line naming the library and its package, and a verb
        # without a database works.
        if ODBC:
            found = glob.glob("/usr/lib/*/odbc/psqlodbcw.so")
            missing, package = "psqlODBC", "odbc-postgresql"
        else:
            found = [line.split(" => ")[-1] for line in
                     subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout
                     .splitlines() if line.strip().startswith("libpq.so.5 ")]
            missing, package = "libpq.so.5 cannot be loaded", "package libpq5"
        if not found or subprocess.run(["unshare", "--mount", "true"],
                                       capture_output=True).returncode != 0:
            self.skipTest("hiding libpq needs ldconfig's libpq.so.5 and unshare --mount (root)")
        conninfo = self.server.new_database("nolibpq")

        # Every copy found: a machine with the 32-bit libraries too lists both.
        def hidden(*args):
            mounts = " && ".join("mount --bind /dev/null %s" % shlex.quote(f) for f in found)
            return subprocess.run(
                ["unshare", "--mount", "--", "sh", "-c", mounts + ' && exec "$@"', "sh",
                 KBUPDATE, *args], capture_output=True, text=True, timeout=60, cwd=self.dir)

        for args in (["results", "summary", "--db", conninfo],
                     ["station", "--simulate", "--count", "1", "--log", self.path("x.csv"),
                      "--db", conninfo, HEX]):
            r = hidden(*args)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
            self.assertIn(missing, r.stderr)
            self.assertIn(package, r.stderr)
        r = hidden("convert", HEX, self.path("out.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_a_log_with_the_earlier_header_keeps_its_form(self):
        conninfo = self.server.new_database("earlier")
        log = self.path("old.csv")
        with open(log, "w", newline="") as f:
            f.write("time,location,serial,result,duration_ms,firmware,image_sha256,counter,"
                    "reason\r\n2026-12-10T10:00:00+01:00,1-2.3,,FAIL,412,fw.hex,ab,,\"a, b\"\r\n")
        r = self.kbupdate("station", "--simulate", "--count", "2", "--sim-keyboards", "2",
                          "--log", log, "--db", conninfo, "--station-name", "old", HEX)
        self.assertEqual(r.returncode, 0, r.stderr)
        header, rows = read_log(log)
        self.assertEqual(header[-1], "reason")
        self.assertTrue(all(len(row) == 9 for row in rows))
        self.assertEqual(self.server.sql("SELECT count(*) FROM kbupdate_units", "earlier"),
                         [["3"]])
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "old", log)
        self.assertIn("0 rows sent, 3 in the database already", r.stdout)
        # The log begun anew beside what the old one's confirmation says:
        # the new log's rows are sent all the same.
        os.remove(log)
        r = self.kbupdate("station", "--simulate", "--count", "1", "--log", log, "--db",
                          conninfo, "--station-name", "old", HEX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("every row sent (1 this run)", r.stdout)
        self.assertEqual(self.server.sql("SELECT count(*) FROM kbupdate_units", "earlier"),
                         [["4"]])

    def test_a_row_removed_before_the_confirmed_place(self):
        # The confirmed place (LOG.dbsent) lands at another row's end once the
        # second row is gone: it is not trusted, every row goes again.
        conninfo = self.server.new_database("removed")
        log = self.path("r.csv")
        write_log(log, [log_row(i) for i in range(1, 4)])
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "st", log)
        self.assertEqual(r.returncode, 0, r.stderr)
        write_log(log, [log_row(i) for i in range(4, 6)], mode="a")
        with open(log, newline="") as f:
            lines = f.readlines()
        with open(log, "w", newline="") as f:
            f.writelines(lines[:2] + lines[3:])
        r = self.kbupdate("station", "--simulate", "--count", "1", "--log", log, "--db", conninfo,
                          "--station-name", "st", HEX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("every row sent", r.stdout)
        self.assertEqual(self.server.sql("SELECT count(*) FROM kbupdate_units", "removed"),
                         [["6"]])

    def test_a_name_that_is_not_utf8_and_a_row_the_server_refuses(self):
        # The firmware file's name in Latin-1 goes in escaped, every unit;
        # a row of a date that does not exist is refused, counted as refused
        # and named, and the station ends with 1.
        conninfo = self.server.new_database("encoding")
        latin1 = os.path.join(self.dir.encode(), b"fw-\xe4.hex")
        shutil.copy(HEX, latin1)
        log = self.path("e.csv")
        write_log(log, [log_row(1, time="2026-02-30T10:00:00+01:00")])
        r = subprocess.run([KBUPDATE.encode(), b"station", b"--simulate", b"--count", b"2",
                            b"--sim-keyboards", b"2", b"--json", b"--log", log.encode(), b"--db",
                            conninfo.encode(), b"--station-name", b"st", latin1],
                           capture_output=True, timeout=120, cwd=self.dir)
        err = r.stderr.decode(errors="replace")
        self.assertEqual(r.returncode, 1, err)
        totals = json.loads(r.stdout.decode().splitlines()[-1])
        self.assertEqual((totals["passed"], totals["database_sent"], totals["database_refused"],
                          totals["database_waiting"]), (2, 2, 1, 0))
        self.assertIn("00000001-0000-4000-8000-000000000000", err)
        self.assertEqual(self.server.sql("SELECT DISTINCT firmware FROM kbupdate_units",
                                         "encoding"), [["fw-\\xE4.hex"]])

    def test_push_names_the_rows_it_cannot_send_and_sends_the_others(self):
        conninfo = self.server.new_database("pushrows")
        log = self.path("p.csv")
        write_log(log, [log_row(1), log_row(2, time="2026-02-30T10:00:00+01:00"), log_row(3),
                        log_row(1, serial="OTHER"), log_row(3),
                        log_row(4).rstrip("\r\n")])
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "st", log)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("2 rows sent, 2 in the database already, 1 not sendable, 1 refused by the"
                      " database, 1 differing from the database's rows (station st)", r.stdout)
        for line, words in ((3, "refused unit 00000002"), (5, "with another serial"),
                            (7, "cut off")):
            self.assertIn("p.csv: line %d" % line, r.stderr)
            self.assertIn(words, [x for x in r.stderr.splitlines()
                                  if "p.csv: line %d" % line in x][0])
        self.assertEqual(self.server.sql("SELECT serial FROM kbupdate_units ORDER BY unit_id",
                                         "pushrows"), [["SN"], ["SN"]])

    # A backlog of a few batches (of up to 10,000 rows).
    BACKLOG = 12000

    def dbsent(self, log):
        with open(log + ".dbsent") as f:
            return f.read().split()

    def test_a_refused_row_in_the_middle_of_a_large_batch(self):
        # A date that does not exist at row 6,789 of the backlog: that row
        # alone is left out and named by its line, every other row is in once,
        # and the confirmed place is the log's end; by push and by the live
        # sender alike.
        bad = 6789
        for how in ("push", "station"):
            with self.subTest(how):
                conninfo = self.server.new_database("refused_" + how)
                log = self.path(how + ".csv")
                station_pg.write_log(log, self.BACKLOG, times={bad: "2026-02-30T10:00:00+01:00"})
                _, rows = read_log(log)
                if how == "push":
                    r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "st",
                                      log)
                    self.assertIn("%d rows sent" % (self.BACKLOG - 1), r.stdout)
                else:
                    r = self.kbupdate("station", "--simulate", "--count", "1", "--log", log,
                                      "--db", conninfo, "--station-name", "st", HEX)
                    self.assertIn("1 rows refused by the server (each named above), kept in the"
                                  " log only; %d rows sent this run, 0 waiting" % self.BACKLOG,
                                  r.stdout)
                self.assertEqual(r.returncode, 1, r.stderr)
                named = [x for x in r.stderr.splitlines() if rows[bad][9] in x]
                self.assertEqual(len(named), 1, r.stderr)
                self.assertIn("line %d" % (bad + 2), named[0])  # the header is line 1
                _, rows = read_log(log)
                stored = {x[0] for x in self.server.sql("SELECT unit_id FROM kbupdate_units",
                                                        "refused_" + how)}
                self.assertEqual(stored, {row[9] for row in rows} - {rows[bad][9]})
                self.assertEqual(self.dbsent(log)[3:], [str(os.path.getsize(log)), rows[-1][9]])

    def test_station_killed_while_a_batch_commits(self):
        # The station killed while the server still works on its first batch
        # of the backlog (a trigger holds the statement), which then commits:
        # the rows are in and not confirmed; started again, the station sends
        # them again and the table keeps each once.
        conninfo = self.server.new_database("midbatch")
        empty = self.path("empty.csv")
        station_pg.write_log(empty, 0)
        self.assertEqual(self.kbupdate("results", "push", "--db", conninfo, empty).returncode, 0)
        self.server.sql("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS"
                        " 'BEGIN PERFORM pg_sleep(4); RETURN NULL; END';"
                        " CREATE TRIGGER slow AFTER INSERT ON kbupdate_units"
                        " FOR EACH STATEMENT EXECUTE FUNCTION slow()", "midbatch")
        log = self.path("m.csv")
        station_pg.write_log(log, self.BACKLOG)
        s = Station(self.dir, log, conninfo, *SIM, "--sim-keyboards", "2")
        sleeping = []
        deadline = time.monotonic() + 60
        while not sleeping and time.monotonic() < deadline:
            sleeping = self.server.sql(
                "SELECT pid FROM pg_stat_activity WHERE datname = 'midbatch'"
                " AND wait_event = 'PgSleep' AND (query LIKE 'COPY kbupdate_units%'"
                " OR query LIKE 'INSERT INTO kbupdate_units%')")
            time.sleep(0.05)
        self.assertTrue(sleeping, "no batch ever reached the trigger")
        s.proc.kill()
        s.proc.wait()
        while self.server.sql("SELECT 1 FROM pg_stat_activity WHERE pid = %s" % sleeping[0][0]):
            time.sleep(0.1)
        stored = int(self.server.sql("SELECT count(*) FROM kbupdate_units", "midbatch")[0][0])
        self.assertTrue(0 < stored < self.BACKLOG, stored)
        self.assertFalse(os.path.exists(log + ".dbsent"), "a batch was confirmed")
        self.server.sql("DROP TRIGGER slow ON kbupdate_units", "midbatch")
        again = Station(self.dir, log, conninfo, *SIM, "--count", "1")
        again.proc.wait(timeout=90)
        again.reader.join(timeout=10)
        self.assertEqual(again.proc.returncode, 0, again.proc.stderr.read())
        _, rows = read_log(log)
        self.assertEqual(self.assert_agree("midbatch", "st", [log]), len(rows))
        self.assertEqual(self.dbsent(log)[3], str(os.path.getsize(log)))

    def test_a_confirmation_lost_on_the_way(self):
        # The server commits the second batch of the backlog and its answer
        # never comes (the connection breaks): the sender connects again,
        # sends that batch again, and the table keeps each row once.
        conninfo = self.server.new_database("lost")
        # Through ODBC every batch is an INSERT (the link has no COPY).
        relay = station_pg.CuttingRelay(self.server.socket, b"INSERT " if ODBC else b"COPY ",
                                        nth=2)
        self.addCleanup(relay.close)
        log = self.path("l.csv")
        station_pg.write_log(log, self.BACKLOG)
        plain = ("SSLmode=disable;pqopt={gssencmode=disable}" if ODBC else
                 "sslmode=disable gssencmode=disable")
        s = Station(self.dir, log, self.server.link("lost", host="127.0.0.1", port=relay.port,
                                                    extra=plain), *SIM, "--sim-keyboards", "2")
        s.wait_for("the backlog sent", lambda: relay.cut.is_set() and s.units() >= 1 and
                   (s.database() or {}).get("waiting") == 0, timeout=90)
        err = s.stop()
        self.assertEqual(s.proc.returncode, 130, err)
        _, rows = read_log(log)
        self.assertEqual(self.assert_agree("lost", "st", [log]), len(rows))

    def test_settings_that_can_never_work_are_refused(self):
        conninfo = self.server.new_database("never")
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "seed",
                          self.make_log("seed.csv", 1))
        self.assertEqual(r.returncode, 0, r.stderr)
        for user in ("reader", "writer"):
            self.server.sql("CREATE ROLE %s LOGIN" % user)
            self.server.sql("GRANT SELECT ON kbupdate_units, kbupdate_schema TO %s" % user,
                            "never")
        self.server.sql("GRANT INSERT ON kbupdate_units TO writer", "never")
        log = self.path("n.csv")
        for db, words in ((self.server.link("never", host="127.0.0.1",
                                            extra="SSLmode=require" if ODBC else
                                            "sslmode=require"), "SSL"),
                          (self.server.link("never", "reader"), "may not insert")):
            r = self.kbupdate("station", "--simulate", "--count", "1", "--log", log, "--db",
                              db, HEX, timeout=60)
            self.assertEqual(r.returncode, 4, r.stdout + r.stderr)
            self.assertIn(words, r.stderr)
        # The right taken while the station runs: shown refused, not away;
        # given back, the rows go.
        s = Station(self.dir, log, self.server.link("never", "writer"), *SIM)
        s.wait_for("a unit in", lambda: s.units() >= 1 and s.database()["waiting"] == 0)
        self.server.sql("REVOKE INSERT ON kbupdate_units FROM writer", "never")
        before = s.units()
        s.wait_for("refused", lambda: s.units() > before and s.database()["state"] == "refused")
        self.assertIn("permission denied", s.database()["reason"])
        self.server.sql("GRANT INSERT ON kbupdate_units TO writer", "never")
        err = s.stop()
        self.assertEqual(s.proc.returncode, 130, err)
        self.assertEqual(self.assert_agree("never", "st", [log]), s.units())

    def test_summary_of_an_empty_database_an_older_schema_the_callers_zone_and_odd_names(self):
        conninfo = self.server.new_database("summary")
        r = self.kbupdate("results", "summary", "--db", conninfo)
        self.assertEqual((r.returncode, r.stdout), (0, "no units\n"), r.stderr)
        # A unit at 08:00 in Tokyo, midnight past there, 23:00 the day before
        # in the server's UTC: --since reads the caller's TZ.
        self.server.sql("ALTER DATABASE summary SET timezone = 'UTC'")
        log = self.path("tz.csv")
        write_log(log, [log_row(1, time="2026-12-11T08:00:00+09:00")])
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "st", log)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run([KBUPDATE, "results", "summary", "--db", conninfo, "--since",
                            "2026-12-11 00:00", "--json"], capture_output=True, text=True,
                           timeout=60, env=dict(os.environ, TZ="Asia/Tokyo"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([json.loads(x)["units"] for x in r.stdout.splitlines()], [1], r.stdout)
        # A name another writer gave with control characters is printed escaped.
        self.server.sql("UPDATE kbupdate_units SET station = E'bad\\nname\\x1b[31m'", "summary")
        r = self.kbupdate("results", "summary", "--db", conninfo)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("bad\\x0Aname\\x1B[31m", r.stdout)
        self.assertNotIn("\x1b", r.stdout)
        # Tables of an earlier schema version are not taken for a newer one's.
        self.server.sql("UPDATE kbupdate_schema SET version = 0", "summary")
        r = self.kbupdate("results", "summary", "--db", conninfo)
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn("schema version 0", r.stderr)
        self.assertIn("an earlier kbupdate", r.stderr)

    def test_station_names_with_control_characters_are_refused(self):
        log = self.path("c.csv")
        for name in ("two\nlines", "esc\x1b[2J", "tab\there"):
            for args in (["station", "--simulate", "--count", "1", "--log", log, HEX],
                         ["results", "push", log]):
                r = self.kbupdate(*args, "--db", "dbname=none", "--station-name", name)
                self.assertEqual(r.returncode, 2, (name, args, r.stderr))
                self.assertIn("control character", r.stderr)

    def test_the_end_waits_only_while_rows_are_left(self):
        # Rows held back (a lock) when the last unit ends: the end's grace
        # sends them once the lock goes, then ends; the totals' time is the
        # units', not the sending's.
        conninfo = self.server.new_database("grace")
        log = self.path("g.csv")
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "seed",
                          self.make_log("seed.csv", 1))
        self.assertEqual(r.returncode, 0, r.stderr)
        locker = subprocess.Popen(
            ["psql", "-h", self.server.dir, "-U", "postgres", "-d", "grace", "-q"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        locker.stdin.write("BEGIN; LOCK TABLE kbupdate_units IN EXCLUSIVE MODE;\n")
        locker.stdin.flush()
        started = time.monotonic()
        s = Station(self.dir, log, conninfo, "--simulate", "--sim-keyboards", "2", "--count", "2")
        s.wait_for("2 units", lambda: s.units() >= 2)
        units_s = time.monotonic() - started
        time.sleep(3)
        released = time.monotonic()
        locker.communicate("COMMIT;\n", timeout=30)
        s.proc.wait(timeout=60)
        s.reader.join(timeout=10)
        ended_s = time.monotonic() - released
        self.assertEqual(s.proc.returncode, 0, s.proc.stderr.read())
        totals = s.events[-1]
        self.assertEqual((totals["type"], totals["database_waiting"]), ("totals", 0))
        self.assertLess(ended_s, 5, "the end waited out its grace with nothing to send")
        self.assertLess(totals["elapsed_s"], units_s + 1.5)

    def test_a_log_keeps_the_station_name_it_was_written_under(self):
        live = self.server.new_database("named")
        later = self.server.new_database("named_later")
        log = self.path("a.csv")
        r = self.kbupdate("station", "--simulate", "--count", "1", "--log", log, "--db", live,
                          "--station-name", "bench-1", HEX)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Pushed from anywhere without a name: the name it was written under.
        r = self.kbupdate("results", "push", "--db", later, log)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("(station bench-1)", r.stdout)
        self.assertEqual(self.server.sql("SELECT DISTINCT station FROM kbupdate_units",
                                         "named_later"), [["bench-1"]])
        # Another name for it only when asked for explicitly.
        for args in (["results", "push", "--db", later, log],
                     ["station", "--simulate", "--count", "1", "--log", log, HEX]):
            r = self.kbupdate(*args, "--station-name", "bench-2")
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("was written by station 'bench-1'", r.stderr)
            self.assertIn("--rename-station", r.stderr)
        r = self.kbupdate("station", "--simulate", "--count", "1", "--log", log, "--db", live,
                          "--station-name", "bench-2", "--rename-station", HEX)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.kbupdate("results", "push", "--db", live, log)
        self.assertIn("(station bench-2)", r.stdout)

    def test_a_password_on_the_command_line_is_warned_of_and_blanked(self):
        conninfo = self.server.new_database("secret")
        secret = self.server.link("secret", password="hunter2-secret")
        for db in (["--db", secret], ["--db=" + secret]):
            with self.subTest(db[0][:5]):
                p = subprocess.Popen([KBUPDATE, "station", "--json", "--simulate", "--log",
                                      self.path("pw.csv"), *db, HEX], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, cwd=self.dir)
                try:
                    self.assertIn('"type"', p.stdout.readline())
                    with open("/proc/%d/cmdline" % p.pid, "rb") as f:
                        cmdline = f.read()
                    self.assertNotIn(b"hunter2", cmdline)
                    self.assertIn(b"***", cmdline)
                finally:
                    p.send_signal(signal.SIGINT)
                    _, err = p.communicate(timeout=90)
                self.assertIn("pgpass", err)
                self.assertNotIn("hunter2", err)

    def test_a_column_a_dba_added_leaves_the_stations_alone(self):
        conninfo = self.server.new_database("added")
        log = self.make_log("dba.csv", 2)
        self.assertEqual(self.kbupdate("results", "push", "--db", conninfo, "--station-name",
                                       "st", log).returncode, 0)
        self.server.sql("ALTER TABLE kbupdate_units ADD COLUMN line text,"
                        " ADD COLUMN checked boolean NOT NULL DEFAULT false", "added")
        r = self.kbupdate("station", "--simulate", "--count", "1", "--log", self.path("s.csv"),
                          "--db", conninfo, "--station-name", "st", HEX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.server.sql("SELECT count(*) FROM kbupdate_units", "added"), [["3"]])
        # One no row of ours can fill: refused, named.
        self.server.sql("DELETE FROM kbupdate_units", "added")
        self.server.sql("ALTER TABLE kbupdate_units ADD COLUMN shift integer NOT NULL", "added")
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "st", log)
        self.assertEqual(r.returncode, 4, r.stderr)
        self.assertIn("shift: NOT NULL without a default", r.stderr)

    def test_summary_per_image_and_until(self):
        conninfo = self.server.new_database("images")
        log = self.path("i.csv")
        # Two builds both called fw.hex: two lines.
        write_log(log, [log_row(1, time="2026-12-10T10:00:00+00:00"),
                        log_row(2, time="2026-12-10T11:00:00+00:00"),
                        log_row(3, time="2026-12-11T10:00:00+00:00").replace(",ab,", ",cd,")])
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "st", log)
        self.assertEqual(r.returncode, 0, r.stderr)

        def summary(*args):
            r = subprocess.run([KBUPDATE, "results", "summary", "--db", conninfo, "--json",
                                *args], capture_output=True, text=True, timeout=60,
                               env=dict(os.environ, TZ="UTC"))
            self.assertEqual(r.returncode, 0, r.stderr)
            return [(x["image_sha256"], x["units"]) for x in map(json.loads, r.stdout.splitlines())]

        self.assertEqual(summary(), [("ab", 2), ("cd", 1)])
        self.assertEqual(summary("--until", "2026-12-10 11:00"), [("ab", 1)])
        self.assertEqual(summary("--since", "2026-12-10 10:30", "--until", "2026-12-12"),
                         [("ab", 1), ("cd", 1)])
        r = self.kbupdate("results", "summary", "--db", conninfo, "--until", "someday")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("--until 'someday'", r.stderr)

    def test_check_lists_the_rows_missing_or_differing(self):
        conninfo = self.server.new_database("checked")
        log = self.path("c.csv")
        r = self.kbupdate("results", "check", "--db", conninfo, "--station-name", "st",
                          self.make_log("none.csv", 1))
        self.assertEqual(r.returncode, 1, r.stderr)  # no table yet: every row missing
        self.assertIn("0 rows in the database as logged, 1 missing", r.stdout)
        write_log(log, [log_row(i) for i in range(1, 4)])
        r = self.kbupdate("results", "push", "--db", conninfo, "--station-name", "st", log)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.kbupdate("results", "check", "--db", conninfo, log)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("3 rows in the database as logged, 0 missing, 0 differing", r.stdout)
        self.server.sql("DELETE FROM kbupdate_units WHERE unit_id = "
                        "'00000002-0000-4000-8000-000000000000'", "checked")
        self.server.sql("UPDATE kbupdate_units SET result = 'FAIL', serial = 'X' WHERE unit_id = "
                        "'00000003-0000-4000-8000-000000000000'", "checked")
        r = self.kbupdate("results", "check", "--db", conninfo, log)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("1 rows in the database as logged, 1 missing, 1 differing", r.stdout)
        self.assertIn("c.csv: line 3: unit 00000002-0000-4000-8000-000000000000 is not in",
                      r.stderr)
        self.assertIn("c.csv: line 4: unit 00000003-0000-4000-8000-000000000000 differs from the"
                      " database's row in serial, result", r.stderr)

    def test_a_log_replaced_while_the_station_runs_is_not_sent_as_its(self):
        conninfo = self.server.new_database("replaced")
        log = self.path("r.csv")
        s = Station(self.dir, log, conninfo, *SIM, "--sim-keyboards", "2")
        s.wait_for("a unit in", lambda: s.units() >= 1 and s.database()["waiting"] == 0)
        # Another log, longer than this one, put in its place: the station
        # stops at its next unit (4), and none of the other log's rows goes.
        other = self.make_log("other.csv", 40)
        os.replace(other, log)
        s.proc.wait(timeout=90)
        s.reader.join(timeout=10)
        err = s.proc.stderr.read()
        self.assertEqual(s.proc.returncode, 4, err)
        self.assertIn("no longer the log this station opened", err)
        self.assertEqual(self.server.sql("SELECT count(*) FROM kbupdate_units WHERE unit_id::text"
                                         " LIKE '00000%'", "replaced"), [["0"]])

    def make_log(self, name, count):
        path = self.path(name)
        write_log(path, [log_row(100 + i) for i in range(count)])
        return path


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

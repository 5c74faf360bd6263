#!/usr/bin/env python3
"""The shared record's sending against psql's \\copy of the same CSV into a
table of the same layout (its keys, index and checks), on a PostgreSQL server
of the benchmark's own: `kbupdate results push` of a results log, and the
station's live sender draining the same log as a backlog (a station that was
away from its database), each over the server's Unix socket and through a
relay on the loopback that delays each direction (1 ms each way: a factory's
network). Every figure is the best of a few runs, taken in turn, each into
empty tables and timed as a whole command (start, connection, work); the
ratio is the command's time over \\copy's. Prints figures; fails only when
it cannot run.

usage: bench_store.py KBUPDATE BENCH_STORE_DRAIN BENCH_DELAY_RELAY
           [--rows N] [--relay-rows N] [--delay-us US] [--runs N]
  --relay-rows  rows through the relay (default: --rows); fewer are timed
                alike and the times scaled to --rows, which the line says
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "station"))
from station_pg import LOG_HEADER, Server, write_log  # noqa: E402

COPY_COLUMNS = '"time"' + LOG_HEADER[len("time"):]
# An empty field of the log is an empty text, as the station sends it; to
# COPY it is NULL unless told.
TEXT_COLUMNS = "location, serial, result, firmware, image_sha256, reason"


class Link:
    def __init__(self, name, host, port=None):
        self.name = name
        self.psql = ["-h", host] + (["-p", str(port)] if port else [])
        self.conninfo = "host=%s" % host + (" port=%d" % port if port else "")


def timed(args, what):
    start = time.monotonic()
    r = subprocess.run(args, capture_output=True, text=True, timeout=3600)
    seconds = time.monotonic() - start
    if r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s%s" % (what, r.returncode, r.stdout, r.stderr))
    return seconds, r.stdout


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kbupdate")
    p.add_argument("drain")
    p.add_argument("relay")
    p.add_argument("--rows", type=int, default=100000)
    p.add_argument("--relay-rows", type=int)
    p.add_argument("--delay-us", type=int, default=1000)
    p.add_argument("--runs", type=int, default=5)
    a = p.parse_args()
    relay_rows = a.relay_rows or a.rows

    server = Server()
    work = tempfile.mkdtemp(prefix="kbupdate-bench-store-")
    relay = None
    try:
        logs = {}
        for rows in sorted({a.rows, relay_rows}):
            logs[rows] = os.path.join(work, "log-%d.csv" % rows)
            write_log(logs[rows], rows)
        relay = subprocess.Popen([a.relay, server.socket,
                                  str(a.delay_us)], stdout=subprocess.PIPE, text=True)
        port = int(relay.stdout.readline())
        unix = Link("Unix socket", server.dir)
        tcp = Link("TCP through the relay, %g ms each way" % (a.delay_us / 1000), "127.0.0.1",
                   port)

        def psql(link, db, *args):
            return ["psql", *link.psql, "-U", "postgres", "-d", db, "-v", "ON_ERROR_STOP=1",
                    "-Aq", *args]

        # Empty tables to start every run from: the station's table as
        # kbupdate makes it, and one like it (keys, index, checks) for \copy.
        one = os.path.join(work, "one.csv")
        write_log(one, 1)
        server.sql("CREATE DATABASE layout")
        timed([a.kbupdate, "results", "push", "--db", unix.conninfo + " dbname=layout user=postgres",
               one], "kbupdate results push")
        server.sql("TRUNCATE kbupdate_units; CREATE TABLE copy_target (LIKE kbupdate_units"
                   " INCLUDING ALL); ALTER TABLE copy_target ALTER station SET DEFAULT 'bench'",
                   "layout")
        fresh = iter(range(1, 1 << 30))

        def database():
            name = "b%d" % next(fresh)
            server.sql("CREATE DATABASE %s TEMPLATE layout" % name)
            server.sql("CHECKPOINT")
            return name

        def count(db, table):
            return int(server.sql("SELECT count(*) FROM %s" % table, db)[0][0])

        out = psql(tcp, "postgres", "-f", "-")
        r = subprocess.run(out, input="\\timing on\n" + "SELECT 1;\n" * 21, capture_output=True,
                           text=True, timeout=120)
        trips = [float(t) for t in re.findall(r"Time: ([0-9.]+) ms", r.stdout)]
        print("relay: one round trip (SELECT 1, median of %d) %.2f ms; Unix socket rows %d,"
              " relay rows %d, best of %d runs each" % (len(trips), statistics.median(trips),
                                                        a.rows, relay_rows, a.runs))
        sys.stdout.flush()

        def copy(link, rows):
            db = database()
            seconds, _ = timed(psql(link, db, "-c", "\\copy copy_target (%s) FROM '%s'"
                                    " WITH (FORMAT csv, HEADER true, FORCE_NOT_NULL (%s))"
                                    % (COPY_COLUMNS, logs[rows], TEXT_COLUMNS)), "psql \\copy")
            assert count(db, "copy_target") == rows
            return seconds

        def push(link, rows):
            db = database()
            seconds, stdout = timed([a.kbupdate, "results", "push", "--db",
                                     link.conninfo + " dbname=%s user=postgres" % db,
                                     "--station-name", "bench", logs[rows]],
                                    "kbupdate results push")
            if "%d rows sent" % rows not in stdout or count(db, "kbupdate_units") != rows:
                raise RuntimeError("results push sent other than %d rows: %s" % (rows, stdout))
            return seconds

        def drain(link, rows):
            db = database()
            # The template's tables carry one database id: what a run before
            # confirmed would count for this one.
            if os.path.exists(logs[rows] + ".dbsent"):
                os.remove(logs[rows] + ".dbsent")
            seconds, _ = timed([a.drain, logs[rows],
                                link.conninfo + " dbname=%s user=postgres" % db],
                               "bench_store_drain")
            if count(db, "kbupdate_units") != rows:
                raise RuntimeError("the live sender left rows out")
            return seconds

        for link, rows in ((unix, a.rows), (tcp, relay_rows)):
            # Rounds of the three in turn, the best of each: a machine busy
            # with something else for a while slows all three alike.
            # \copy always of every row: it is quick, and its fixed costs
            # would not scale.
            times = {"copy": [], "results push": [], "live sender drain": []}
            for _ in range(a.runs):
                times["copy"].append(copy(link, a.rows))
                times["results push"].append(push(link, rows))
                times["live sender drain"].append(drain(link, rows))
            base = min(times["copy"])
            for what in ("results push", "live sender drain"):
                seconds = min(times[what])
                if rows == a.rows:
                    print("%s, %d rows, %s: %.3f s; \\copy %.3f s; %.2fx"
                          % (what, rows, link.name, seconds, base, seconds / base))
                else:
                    scaled = seconds * a.rows / rows
                    print("%s, %d rows, %s: %.2f s (measured %.3f s on %d rows, scaled);"
                          " \\copy %.3f s; %.2fx"
                          % (what, a.rows, link.name, scaled, seconds, rows, base, scaled / base))
                sys.stdout.flush()
    finally:
        if relay:
            relay.kill()
            relay.wait()
        server.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

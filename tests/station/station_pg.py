"""A PostgreSQL server of a test's or benchmark's own (initdb into a temporary
folder as an unprivileged user, pg_ctl on a Unix socket in that folder and
on a free TCP port of 127.0.0.1, stopped and removed at the end whatever
happens), results logs of many rows written at once, and a relay that loses
a confirmation."""
import glob
import json
import os
import pwd
import shlex
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import uuid


def pg_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda p: int(p.split("/")[4]))
    if not found:
        raise RuntimeError("no PostgreSQL server here (/usr/lib/postgresql/*/bin/initdb); "
                           "tools/setup.sh all installs Debian's postgresql")
    return os.path.dirname(found[-1])


class Server:
    """One PostgreSQL cluster in a temporary folder, reached by its socket."""

    def __init__(self, odbc=False):
        """odbc: connection strings in ODBC's form (the Windows build's link,
        psqlODBC), else libpq's."""
        self.odbc = odbc
        self.bin = pg_bin()
        self.dir = tempfile.mkdtemp(prefix="kbupdate-pg-")
        self.as_user = []
        if os.geteuid() == 0:
            # The server refuses to run as root: as postgres where Debian made
            # that user, otherwise as nobody.
            name = "postgres"
            try:
                pwd.getpwnam(name)
            except KeyError:
                name = "nobody"
            os.chown(self.dir, pwd.getpwnam(name).pw_uid, pwd.getpwnam(name).pw_gid)
            os.chmod(self.dir, 0o755)
            self.as_user = ["runuser", "-u", name, "--"]
        self.data = os.path.join(self.dir, "data")
        # C locale: whatever LANG says may not be generated on the machine.
        self.run("initdb", "-D", self.data, "-A", "trust", "-U", "postgres", "--no-sync",
                 "--locale=C", "-E", "UTF8")
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
            f.write("local all pwuser scram-sha-256\nlocal all all trust\n"
                    "host all all 127.0.0.1/32 trust\n")
        # Also on TCP, at a port free now (libpq takes SSL on TCP only): PGPORT
        # tells every client of this test, kbupdate and psql, the port.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            os.environ["PGPORT"] = str(probe.getsockname()[1])
        self.port = int(os.environ["PGPORT"])
        self.socket = os.path.join(self.dir, ".s.PGSQL.%d" % self.port)
        self.conninfo = self.link("%s")
        self.start()
        # Whatever ends the test, SIGKILL at ctest's timeout included, the
        # server and its folder go with it: a watchdog in a session of its own.
        stop = self.as_user + [os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m",
                               "immediate", "stop"]
        self.watchdog = subprocess.Popen(
            ["sh", "-c", 'while kill -0 %d 2>/dev/null; do sleep 1; done; "$@"; rm -rf %s'
             % (os.getpid(), shlex.quote(self.dir)), "watchdog", *stop],
            start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

    def run(self, tool, *args):
        r = subprocess.run(self.as_user + [os.path.join(self.bin, tool), *args],
                           capture_output=True, text=True, cwd=self.dir, timeout=120)
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s%s" % (tool, r.stdout, r.stderr))
        return r.stdout

    def start(self):
        self.run("pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "server.log"), "-w",
                 "-o", "-c listen_addresses=127.0.0.1 -c port=%s -c unix_socket_directories=%s"
                 " -c fsync=off" % (self.port, self.dir), "start")

    def stop(self):
        self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    def close(self):
        self.watchdog.kill()
        self.watchdog.wait()
        try:
            self.stop()
        except Exception:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def sql(self, query, db="postgres"):
        r = subprocess.run(["psql", "-h", self.dir, "-U", "postgres", "-d", db, "-v",
                            "ON_ERROR_STOP=1", "-Atc", query],
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("psql: %s" % r.stderr)
        return [line.split("|") for line in r.stdout.splitlines() if line]

    def new_database(self, name):
        self.sql("CREATE DATABASE %s" % name)
        return self.conninfo % name

    def link(self, db, user="postgres", host=None, password=None, extra=None, odbc=None,
             port=None):
        """A connection string to `db` in the form the link under test reads
        (`odbc` True or False: in that form)."""
        host = host or self.dir
        if self.odbc if odbc is None else odbc:
            parts = ["Driver={PostgreSQL Unicode}", "Server=" + host, "Database=" + db,
                     "Uid=" + user, "Port=%d" % (port or self.port)] + (
                         ["Pwd=" + password] if password else []) + (
                         [extra] if extra else [])
            return ";".join(parts)
        parts = ["host=" + host, "dbname=" + db, "user=" + user] + (
            ["port=%d" % port] if port else []) + (
            ["password=" + password] if password else []) + ([extra] if extra else [])
        return " ".join(parts)


LOG_HEADER = ("time,location,serial,result,duration_ms,firmware,image_sha256,counter,reason,"
              "unit_id")


def log_row(i, time=None):
    """Row i of a results log as a station writes it (CRLF ended): one unit of
    a 64-place bench, every tenth one failed; `time` in place of its own."""
    passed = i % 10 != 0
    return "%s,1-%d.%d,SN%07d,%s,%d,fw-2.4.hex,%s,%d,%s,%s\r\n" % (
        time or "2026-12-10T%02d:%02d:%02d+01:00" % (6 + i // 3600 % 12, i // 60 % 60, i % 60),
        1 + i % 8, 1 + i // 8 % 8, i, "PASS" if passed else "FAIL", 9000 + i % 997,
        "3f" * 32, i % 65536, "" if passed else '"read-back, block 3"', uuid.uuid4())


def write_log(path, rows, times=None):
    """A results log of `rows` units; `times` maps a row's index (from 0) to
    the time written in its place."""
    times = times or {}
    with open(path, "w", newline="") as f:
        f.write(LOG_HEADER + "\r\n")
        f.writelines(log_row(i, times.get(i)) for i in range(rows))


class CuttingRelay:
    """A TCP relay on the loopback to a server's Unix socket that loses the
    confirmation of one statement: at the ReadyForQuery after the server's
    `nth` CommandComplete whose tag starts with `tag` (its rows committed by
    then), it closes both sides and passes neither on; every connection
    after is relayed whole. Clients connect with sslmode=disable and
    gssencmode=disable, so that every message of the server has its type
    byte and length."""

    def __init__(self, socket_path, tag, nth=1):
        self.socket_path = socket_path
        self.tag = tag
        self.nth = nth
        self.seen = 0
        self.cut = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.socket_path)
            threading.Thread(target=self._up, args=(client, server), daemon=True).start()
            threading.Thread(target=self._down, args=(server, client), daemon=True).start()

    @staticmethod
    def _up(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _down(self, src, dst):
        pending = b""
        held = False
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                pending += data
                out = b""
                while len(pending) >= 5:
                    size = 1 + int.from_bytes(pending[1:5], "big")
                    if len(pending) < size:
                        break
                    message, pending = pending[:size], pending[size:]
                    if (not self.cut.is_set() and message[:1] == b"C"
                            and message[5:].startswith(self.tag)):
                        self.seen += 1
                        held = self.seen == self.nth
                    if held and message[:1] == b"Z":
                        dst.sendall(out)
                        self.cut.set()
                        for s in (src, dst):
                            s.shutdown(socket.SHUT_RDWR)
                            s.close()
                        return
                    if not held:
                        out += message
                dst.sendall(out)
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class StationProcess:
    """`kbupdate station --json` (or its Windows twin under Wine) in the
    background, its JSON events collected; lines that are not JSON (Wine's
    own) are passed over."""

    def __init__(self, command, folder):
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, cwd=folder)
        self.events = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.events.append(json.loads(line))
            except ValueError:
                pass

    def units(self):
        return sum(e.get("type") == "unit" for e in self.events)

    def database(self):
        states = [e for e in self.events if e.get("type") == "database"]
        return states[-1] if states else None

    def wait_for(self, what, condition, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        self.proc.kill()
        raise AssertionError("never %s; last events: %s; stderr: %s"
                             % (what, self.events[-4:], self.proc.stderr.read()))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=10)
        self.proc.stdout.close()
        self.proc.stderr.close()

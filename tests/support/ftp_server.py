#!/usr/bin/python3
"""Anonymous, read-only FTP server on a free loopback port, for the tests and the local demo.

It lists directories in the MS-DOS layout of the public server the program talks to, and it can be
told to misbehave through a JSON control file that is read again at every command, so that one
running server can serve a good crawl and then a failing one:

    {
      "refuse_dirs": ["/dissemin/publicos/sinan/DADOS"],   CWD or LIST of these answer 550
      "replies": {"LIST": "421 Service closing.",           a command (or "COMMAND argument")
                  "SIZE": "502 Not implemented."},          answered with this line instead
      "silent": ["CWD /dissemin/publicos/sinan/DADOS"],     a command (or "COMMAND argument") never
                                                             answered at all, as by a hung server
      "drop_retr_after": 100000,                            RETR breaks its data connection after
                                                             that many bytes (426 on the control one)
      "drop_first_retr_after": 100000,                      the same, for the first RETR served only
      "stall_first_retr_after": 100000,                     the first RETR sends that many bytes, then
      "stall_seconds": 30,                                   nothing for that long, then breaks
      "pasv_host": "127.0.0.2",                             PASV replies name this host; the data port
                                                             still listens on 127.0.0.1 only
      "real_pwd": true,                                     PWD answers the directory's real path, links
                                                             followed, as servers without links do
      "no_sendfile": true,                                  files are sent through read(), as a dropping
                                                             one is, so that timings compare
      "round": 2,                                           a new value makes the next RETR "first" again
      "rate": 4000000                                       each data connection sends at most that
                                                             many bytes a second (read at the next RETR)
    }

--max-connections N makes the server refuse a further connection ("421 Too many connections") while N
are open, as busy public servers do.

Each connection is served by a thread of its own, so that a stalled transfer holds up no other.

Every command line received is appended to the log file, so that tests can check what was sent, and
"SENT <path>" once a RETR has sent its whole file, so that they can tell transfers that overlapped.
The first line on stdout is "listening on 127.0.0.1:PORT".
"""

import argparse
import errno
import json
import os
import signal
import stat
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer


def load_switches(path):
    if not path:
        return {}
    try:
        with open(path, encoding="utf-8") as control:
            return json.load(control)
    except FileNotFoundError:
        return {}


class WrappedFile:
    """A file whose reads a subclass shapes. No fileno(), which keeps pyftpdlib from handing the file to
    sendfile() behind our back."""

    def __init__(self, file):
        self._file = file

    def seek(self, offset, whence=0):
        return self._file.seek(offset, whence)

    @property
    def closed(self):
        return self._file.closed

    @property
    def name(self):
        return self._file.name

    def close(self):
        self._file.close()


class DroppingFile(WrappedFile):
    """Gives the first `limit` bytes of a file (counted from where a REST put it), then fails the read,
    after a silence of `stall` seconds if asked, so that the server aborts the transfer the way a broken
    data connection does."""

    def __init__(self, file, limit, stall=0):
        super().__init__(file)
        self._left = limit
        self._stall = stall

    def read(self, size=-1):
        if self._left <= 0:
            if self._stall:
                time.sleep(self._stall)
            raise OSError(errno.EIO, "data connection dropped on purpose")
        if size < 0 or size > self._left:
            size = self._left
        data = self._file.read(size)
        self._left -= len(data)
        return data


class PacedFile(WrappedFile):
    """Gives a file at `rate` bytes a second, in small pieces, as a busy server gives each connection its
    share. Each connection has a thread of its own, so the pauses hold up no other."""

    def __init__(self, file, rate):
        super().__init__(file)
        self._rate = rate
        self._start = None
        self._sent = 0

    def read(self, size=-1):
        if self._start is None:
            self._start = time.monotonic()
        piece = max(1, self._rate // 20)
        data = self._file.read(piece if size < 0 else min(size, piece))
        self._sent += len(data)
        delay = self._start + self._sent / self._rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        return data

class DosFS(AbstractedFS):
    """Listings as IIS writes them: "MM-DD-YY  HH:MMAM  <DIR>|size  name"."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            try:
                st = os.stat(os.path.join(basedir, name))
            except OSError:
                if ignore_err:
                    continue
                raise
            stamp = time.strftime("%m-%d-%y  %I:%M%p", time.gmtime(st.st_mtime))
            if stat.S_ISDIR(st.st_mode):
                line = "%s       <DIR>          %s\r\n" % (stamp, name)
            else:
                line = "%s  %20d %s\r\n" % (stamp, st.st_size, name)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)

    first_retr_lock = threading.Lock()
    first_retr_round = None

    def open(self, filename, mode):
        file = super().open(filename, mode)
        if "r" not in mode:
            return file
        switches = self.cmd_channel.switches
        with DosFS.first_retr_lock:
            first = DosFS.first_retr_round != switches.get("round", 0)
            DosFS.first_retr_round = switches.get("round", 0)
        if first and "drop_first_retr_after" in switches:
            return DroppingFile(file, int(switches["drop_first_retr_after"]))
        if first and "stall_first_retr_after" in switches:
            return DroppingFile(file, int(switches["stall_first_retr_after"]), float(switches.get("stall_seconds", 30)))
        if "drop_retr_after" in switches:
            return DroppingFile(file, int(switches["drop_retr_after"]))
        if switches.get("rate"):
            return PacedFile(file, int(switches["rate"]))
        return file


class Handler(FTPHandler):
    log_path = None
    control_path = None
    switches = {}
    max_connections = 0
    active = 0
    active_lock = threading.Lock()
    counted = False

    def handle(self):
        with Handler.active_lock:
            full = Handler.max_connections and Handler.active >= Handler.max_connections
            if not full:
                Handler.active += 1
                self.counted = True
        if full:
            self.respond("421 Too many connections. Service temporarily unavailable.")
            self.close_when_done()
            return
        super().handle()

    def close(self):
        with Handler.active_lock:
            if self.counted:
                Handler.active -= 1
                self.counted = False
        super().close()

    def log_line(self, line):
        if self.log_path:
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write(line + "\n")

    def on_file_sent(self, file):
        self.log_line("SENT " + self.fs.fs2ftp(file))

    def pre_process_command(self, line, cmd, arg):
        self.log_line(line)
        self.switches = load_switches(self.control_path)
        self.masquerade_address = self.switches.get("pasv_host")
        self.use_sendfile = type(self).use_sendfile and not self.switches.get("no_sendfile")
        silent = self.switches.get("silent", [])
        if cmd in silent or ("%s %s" % (cmd, arg)) in silent:
            return
        replies = self.switches.get("replies", {})
        reply = replies.get("%s %s" % (cmd, arg)) if arg else None
        reply = reply or replies.get(cmd)
        if reply:
            self.respond(reply)
            if reply.startswith("421"):
                self.close_when_done()
            return
        super().pre_process_command(line, cmd, arg)

    def _refused(self, path):
        return self.fs.fs2ftp(path) in self.switches.get("refuse_dirs", [])

    def ftp_PWD(self, line):
        if not self.switches.get("real_pwd"):
            return super().ftp_PWD(line)
        real = self.fs.fs2ftp(os.path.realpath(self.fs.ftp2fs(self.fs.cwd)))
        self.respond('257 "%s" is the current directory.' % real.replace('"', '""'))
        return None

    def ftp_CWD(self, path):
        if self._refused(path):
            self.respond("550 Access is denied.")
            return None
        return super().ftp_CWD(path)

    def ftp_LIST(self, path):
        if self._refused(path):
            self.respond("550 Access is denied.")
            return None
        return super().ftp_LIST(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True, help="folder served as the server's root")
    parser.add_argument("--log", help="file to which every command received is appended")
    parser.add_argument("--control", help="JSON file of switches, read at every command")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: a free one)")
    parser.add_argument("--max-connections", type=int, default=0, help="connections served at once (0: any)")
    parser.add_argument("--exit-with-parent", action="store_true",
                        help="end when the process that started the server ends, even if it crashed")
    args = parser.parse_args()
    if args.exit_with_parent:
        import ctypes
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.realpath(args.root), perm="elr")
    Handler.authorizer = authorizer
    Handler.abstracted_fs = DosFS
    Handler.log_path = args.log
    Handler.control_path = args.control
    Handler.banner = "Local FTP server ready."
    Handler.max_connections = args.max_connections

    server = ThreadedFTPServer(("127.0.0.1", args.port), Handler)
    print("listening on 127.0.0.1:%d" % server.socket.getsockname()[1], flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    import logging

    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    main()

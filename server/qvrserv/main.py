"""Command line of the server. With --listen it serves TCP connections, one
thread per session; without it, it serves one session on its standard input
and output (the local server program that the pipe driver starts with the
arguments: program, server name, host)."""

import argparse
import ipaddress
import os
import select
import socket
import sys
import threading
import time

from .protocol import Connection, load_users
from .record import Recorder

REQUEST_TIMEOUT = 180.0


def default_data_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "quorvant", "qvrserv")


def _is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def parse_args(argv):
    p = argparse.ArgumentParser(prog="qvrserv", description=__doc__)
    p.add_argument("--listen", metavar="HOST:PORT",
                   help="serve TCP on HOST:PORT (port 0 picks one and prints it)")
    p.add_argument("--data", metavar="DIR", default=os.environ.get("QVRSERV_DATA"),
                   help="directory of the database files (default: under the cache dir)")
    p.add_argument("--users", metavar="FILE", default=os.environ.get("QVRSERV_USERS"),
                   help="file of name:password lines; logins are then checked")
    p.add_argument("--record", metavar="FILE", default=os.environ.get("QVRSERV_RECORD"),
                   help="append each message group, decoded, as JSON lines")
    p.add_argument("words", nargs="*", help=argparse.SUPPRESS)
    return p.parse_args(argv)


def serve_tcp(args, data_dir, users, recorder):
    host, _, port = args.listen.rpartition(":")
    host = host.strip("[]") or "127.0.0.1"
    if not _is_loopback(host) and users is None:
        print("qvrserv: a non-loopback address needs --users", file=sys.stderr)
        return 2
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    srv = socket.socket(family, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((host, int(port)))
    srv.listen(64)
    print(srv.getsockname()[1], flush=True)
    count = 0
    try:
        while True:
            try:
                sock, peer = srv.accept()
            except OSError as exc:  # out of descriptors and the like: keep serving
                print("qvrserv: accept failed: %s" % exc, file=sys.stderr, flush=True)
                time.sleep(0.1)
                continue
            count += 1
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.settimeout(REQUEST_TIMEOUT)  # for the connection request only
            conn = Connection(sock.recv, sock.sendall, data_dir, users, recorder,
                              label="tcp-%d" % count,
                              on_open=lambda s=sock: s.settimeout(None))
            threading.Thread(target=_serve_socket, args=(conn, sock), daemon=True).start()
    except KeyboardInterrupt:
        return 0
    finally:
        srv.close()


URGENT_POLL = 0.2


def _watch_urgent(conn, sock, stop):
    """Waits for the client's urgent byte (the interrupt request) beside the
    session and hands each one to it."""
    while not stop.is_set():
        try:
            _, _, marked = select.select([], [], [sock], URGENT_POLL)
        except (OSError, ValueError):
            return
        if not marked:
            continue
        try:
            data = sock.recv(1, socket.MSG_OOB)
        except BlockingIOError:
            continue
        except OSError:  # no urgent byte after all (read already, or the mark passed)
            stop.wait(URGENT_POLL)
            continue
        if not data:
            return
        conn.urgent(data)


def _serve_socket(conn, sock):
    stop = threading.Event()
    watcher = threading.Thread(target=_watch_urgent, args=(conn, sock, stop), daemon=True)
    watcher.start()
    try:
        conn.run()
    finally:
        stop.set()
        watcher.join()
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def serve_stdio(data_dir, users, recorder):
    def recv(n):
        return os.read(0, n)

    def send(data):
        view = memoryview(data)
        while view:
            done = os.write(1, view)
            view = view[done:]

    Connection(recv, send, data_dir, users, recorder, label="pipe-%d" % os.getpid()).run()
    return 0


def main(argv=None):
    """Runs the server and exits with its status (the zip application's entry)."""
    sys.exit(serve(argv))


def serve(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    data_dir = args.data or default_data_dir()
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    users = load_users(args.users) if args.users else None
    recorder = Recorder(args.record) if args.record else None
    try:
        if args.listen:
            return serve_tcp(args, data_dir, users, recorder)
        return serve_stdio(data_dir, users, recorder)
    finally:
        if recorder:
            recorder.close()


if __name__ == "__main__":
    main()

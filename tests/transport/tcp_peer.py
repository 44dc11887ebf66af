#!/usr/bin/env python3
"""A loopback TCP peer for the transport tests, written with the standard
library only. It listens on 127.0.0.1 (port chosen by the system), prints
"PORT <n>" and then reports what it sees, one line per event, on standard
output.

Modes:
  echo     accept one connection; echo every ordinary byte back; report an
           urgent byte as "URG <hex>"; at the end "EOF" (orderly close) or
           "RESET" (abortive close).
  vanish   accept one connection, wait for its first byte, then close it
           with a reset.
  close    accept one connection and close it in order.
  send N   accept one connection, send N bytes (i % 251) and wait for EOF.
  connect PORT  connect to 127.0.0.1:PORT, send "ping", print what comes
           back, then close.
"""
import select
import socket
import struct
import sys


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    out("PORT %d" % s.getsockname()[1])
    return s


def echo(conn):
    while True:
        r, _, x = select.select([conn], [], [conn], 30)
        if not r and not x:
            out("TIMEOUT")
            return
        if x:
            try:
                b = conn.recv(1, socket.MSG_OOB)
                out("URG %02x" % b[0])
                conn.sendall(b"U")
                continue
            except (BlockingIOError, OSError):
                pass
        try:
            data = conn.recv(65536)
        except ConnectionResetError:
            out("RESET")
            return
        if not data:
            out("EOF")
            return
        conn.sendall(data)


def main():
    mode = sys.argv[1]
    if mode == "connect":
        c = socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=30)
        c.sendall(b"ping")
        out("GOT " + c.recv(100).decode("latin-1"))
        c.close()
        return
    s = listener()
    conn, _ = s.accept()
    if mode == "echo":
        echo(conn)
    elif mode == "vanish":
        conn.recv(1)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        out("GONE")
    elif mode == "close":
        conn.close()
        out("CLOSED")
    elif mode == "send":
        n = int(sys.argv[2])
        conn.sendall(bytes(i % 251 for i in range(n)))
        while conn.recv(4096):
            pass
        out("EOF")
    conn.close()


if __name__ == "__main__":
    main()

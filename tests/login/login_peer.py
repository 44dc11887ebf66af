#!/usr/bin/env python3
"""A scripted server for the login tests, on a loopback port. It answers the
connection request with the stand-in server's own handshake code and then
sends what the test scripts. It prints "PORT <n>" first, then one line per
event.

Modes:
  list        answer the connection request with a list of names instead of
              a status (a reply of the wrong form).
  cut         answer with a reply whose last bytes are missing (the packet
              header is made to fit what is sent).
  short       answer with a packet header that promises more than is sent,
              then close.
  answer HEX  accept the request; when the first message group has arrived
              (the version exchange), send the bytes HEX and end the
              sending side, then wait for the client to close ("EOF") or
              reset ("RESET").
"""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server"))

from qvrserv import handshake as H  # noqa: E402
from qvrserv.wire import Reader  # noqa: E402


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    mode = sys.argv[1]
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    out("PORT %d" % s.getsockname()[1])
    s.settimeout(30)
    conn, _ = s.accept()
    conn.settimeout(30)
    r = Reader(conn.recv)
    version, body = H.read_first_packet(r)
    req = H.read_request(body)
    if mode == "list":
        conn.sendall(H.reply_packet(req, version, False, names=["x"]))
    elif mode in ("cut", "short"):
        pkt = H.reply_packet(req, version, False, done=1)
        if mode == "cut":
            body = pkt[6:-8]
            pkt = struct.pack(">h", len(body) + 6) + pkt[2:6] + body
        else:
            pkt = pkt[:-8]
        try:
            conn.sendall(pkt)
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            out("RESET")
            return
    else:
        conn.sendall(H.reply_packet(req, version, False, done=1))
        group = r.bytes(4)
        out("GOT " + group.hex())
        try:
            conn.sendall(bytes.fromhex(sys.argv[2] if len(sys.argv) > 2 else ""))
            conn.shutdown(socket.SHUT_WR)
        except OSError:  # the client has dropped the connection already
            out("RESET")
            return
    try:
        while True:
            data = conn.recv(4096)
            if not data:
                out("EOF")
                break
    except ConnectionResetError:
        out("RESET")
    except socket.timeout:
        out("TIMEOUT")
    conn.close()


if __name__ == "__main__":
    main()

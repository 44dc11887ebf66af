#!/usr/bin/env python3
"""The statement layer end to end against the stand-in server over TCP:
prog_stmtsrv runs every statement kind and puts ROWS rows through an insert
cursor; the server's record file then shows how the rows travelled. Every
message 17 but the last carries exactly the rows that fit the insert buffer
(the fetch-buffer size, 4096, over the row size), the last the rest, each in
a group of its own (4, 17, 12), and together they carry every row once.

Use: stmt_e2e.py DIST PROG [ROWS]"""

import json
import os
import socket
import subprocess
import sys
import tempfile


def main():
    dist, prog = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 50000
    with tempfile.TemporaryDirectory(prefix="qvrstmt.") as scratch:
        os.chmod(scratch, 0o700)
        reg = os.path.join(scratch, "registry")
        data = os.path.join(scratch, "data")
        os.mkdir(reg, 0o700)
        os.mkdir(data, 0o700)
        record = os.path.join(scratch, "record.jsonl")
        server = subprocess.Popen([os.path.join(dist, "bin", "qvrserv"), "--listen", "127.0.0.1:0",
                                   "--data", data, "--record", record],
                                  stdout=subprocess.PIPE, text=True)
        try:
            port = server.stdout.readline().strip()
            env = dict(os.environ, QVR_REGISTRY=reg)
            qvrreg = os.path.join(dist, "bin", "qvrreg")

            def setreg(*args):
                subprocess.run([qvrreg] + list(args), env=env, check=True, stdout=subprocess.DEVNULL)

            setreg("set", "Software/Quorvant/SqlHosts/srv", "HOST", "127.0.0.1")
            setreg("set", "Software/Quorvant/SqlHosts/srv", "SERVICE", port)
            setreg("set", "Software/Quorvant/SqlHosts/srv", "PROTOCOL", "vtsoctcp")
            setreg("--hive", "HKCU", "set", "Software/Quorvant/ENVIRONMENT", "QUORVANTSERVER", "srv")
            setreg("--hive", "HKCU", "set", "Software/Quorvant/ENVIRONMENT", "QUORVANTDIR", dist)
            run = subprocess.run([prog, str(rows)], env=env, text=True, capture_output=True, timeout=300)
            sys.stdout.write(run.stdout)
            sys.stderr.write(run.stderr)
            if run.returncode != 0:
                print("FAIL: the program failed")
                return 1
            # A second process opens the database by DATABASE alone.
            run = subprocess.run([prog, str(rows), "implicit"], env=env, text=True, capture_output=True,
                                 timeout=300)
            sys.stdout.write(run.stdout)
            sys.stderr.write(run.stderr)
            if run.returncode != 0:
                print("FAIL: the implicit connection failed")
                return 1
        finally:
            server.terminate()
            server.wait()
        batches = []
        with open(record, encoding="utf-8") as f:
            for line in f:
                rec = json.loads(line)
                msgs = rec.get("messages", [])
                puts = [m for m in msgs if m.get("code") == 17 or m.get("name") == "rows"]
                if rec.get("dir") not in ("in", "recv", "received", "client") and not puts:
                    continue
                if puts:
                    kinds = [m.get("code") for m in msgs]
                    if kinds != [4, 17, 12]:
                        print("FAIL: rows travel in a group of", kinds)
                        return 1
                    batches.append((puts[0]["rowsize"], len(puts[0].get("rows", []))))
        if not batches:
            print("FAIL: no rows were recorded")
            return 1
        rowsize = batches[0][0]
        fit = 4096 // rowsize
        sizes = [k for _, k in batches]
        print("row size %d, %d rows per buffer, %d sends" % (rowsize, fit, len(sizes)))
        if sum(sizes) != rows:
            print("FAIL: %d rows sent, %d put" % (sum(sizes), rows))
            return 1
        if any(k != fit for k in sizes[:-1]) or not 0 < sizes[-1] <= fit:
            print("FAIL: batches", sizes[:5], "...", sizes[-3:])
            return 1
        if len(sizes) != (rows + fit - 1) // fit:
            print("FAIL: %d sends" % len(sizes))
            return 1
        print("ok")
        return 0


if __name__ == "__main__":
    sys.exit(main())

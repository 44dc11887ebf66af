"""Mutation run over whole client sessions: python3 fuzz_sessions.py SEED RUNS [TAIL].

Takes the valid sessions of the mutation test, changes, cuts or inserts a
few bytes (with TAIL, only behind the first 200 bytes, so that most runs get
past the handshake) and runs each through a connection in this process.
Prints the runs that ended with an internal error; exits 1 when any did."""

import io
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qvrserv.protocol import Connection  # noqa: E402
from tests.test_robustness import MutatedBytesTest  # noqa: E402
from tests.wirekit import mutate  # noqa: E402


def main(argv):
    seed, runs = int(argv[0]), int(argv[1])
    tail = len(argv) > 2
    seeds = MutatedBytesTest().sessions()
    rnd = random.Random(seed)
    bad = 0
    start = time.monotonic()
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(runs):
            data = bytearray(rnd.choice(seeds))
            data = mutate(rnd, data, rnd.randrange(1, 6), 200 if tail else 0)
            logs = []
            d = os.path.join(tmp, "d%d" % (i % 7))
            os.makedirs(d, exist_ok=True)
            Connection(io.BytesIO(bytes(data)).read, lambda b: None, d, log=logs.append).run()
            for line in logs:
                if "internal error" in line:
                    bad += 1
                    print("run %d: %r\n%s" % (i, bytes(data)[:120], line[-800:]))
    print("runs %d, internal errors %d, %.1f s" % (runs, bad, time.monotonic() - start))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The interrupt request: the client's urgent byte on the TCP connection is
recorded and cancels the statement the session is running, which fails with
-213; the session goes on serving the next group."""

import json
import os
import select
import shutil
import socket
import tempfile
import threading
import unittest

from tests import wirekit as W
from tests.wirekit import command, msg, run

# A statement that runs far longer than any test waits, unless cancelled.
LONG = ("insert into t select x from (with recursive c(x) as "
        "(select 1 union all select x + 1 from c) select x from c limit 2000000000)")


class UrgentByteTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.record = os.path.join(self.tmp, "record.jsonl")
        self.server = W.ServerProcess(os.path.join(self.tmp, "data"), "--record", self.record)
        self.peer = W.login(self.server)
        self.immediate("create database urg")
        self.immediate("create table t (x integer)")

    def tearDown(self):
        self.peer.sock.close()
        self.server.stop()
        shutil.rmtree(self.tmp)

    def immediate(self, text):
        replies = run(self.peer, command(text), msg(22), msg(7), msg(11))
        self.assertEqual([r for r in replies if r.code == 13], [], replies)
        return replies

    def recorded(self):
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def urgent_entries(self):
        return [m for rec in self.recorded() for m in rec["messages"]
                if isinstance(m, dict) and "urgent" in m]

    def interrupt_until_answered(self):
        """Sends the urgent byte until the answer starts: the statement may not
        have begun when the first one arrives. Returns how many were sent."""
        sent = 0
        while True:
            self.peer.sock.send(b"B", socket.MSG_OOB)
            sent += 1
            readable, _, _ = select.select([self.peer.sock], [], [], 0.2)
            if readable:
                return sent

    def wait_recorded(self, n):
        for _ in range(400):
            if len(self.urgent_entries()) >= n:
                return
            threading.Event().wait(0.05)
        self.fail("the server recorded %d urgent bytes of %d" % (len(self.urgent_entries()), n))

    def test_urgent_byte_cancels_the_running_statement(self):
        self.peer.send(command(LONG) + msg(22) + msg(7) + msg(11) + W.END)
        sent = self.interrupt_until_answered()
        replies = self.peer.replies()
        errors = [r for r in replies if r.code == 13]
        self.assertEqual([e.sqlcode for e in errors], [-213], replies)
        self.wait_recorded(sent)
        self.assertEqual(self.urgent_entries(), [{"urgent": {"hex": "42"}}] * sent)
        # The session is still there, and nothing of the cancelled insert stayed.
        d = run(self.peer, command("select count(*) from t"), msg(22), msg(49))
        self.assertEqual(d[0].code, 8)
        self.immediate("create table u (y integer)")

    def test_urgent_byte_between_statements_changes_nothing(self):
        # Whether the session or the watcher sees it first, the byte never
        # reaches the message stream.
        self.peer.sock.send(b"B", socket.MSG_OOB)
        self.immediate("insert into t values (2)")
        self.immediate("insert into t values (1)")


if __name__ == "__main__":
    unittest.main()

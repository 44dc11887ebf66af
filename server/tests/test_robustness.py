"""The server as a program: one session over standard input and output (the
local server program), the recording option, and mutated client bytes that
must end a session cleanly, never with an internal error."""

import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

from qvrserv.protocol import Connection
from tests import wirekit as W
from tests.wirekit import be16, bind, command, counted, msg, mutate, run


class PipeServerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        env = dict(os.environ, PYTHONPATH=W.SERVER_DIR, QVRSERV_DATA=self.tmp)
        self.proc = subprocess.Popen([sys.executable, "-m", "qvrserv", "srv1", "myhost"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
        shutil.rmtree(self.tmp)

    def test_one_session_on_stdin_and_stdout(self):
        out = self.proc.stdout

        def send(data):
            self.proc.stdin.write(data)
            self.proc.stdin.flush()

        peer = W.Peer(recv=lambda n: os.read(out.fileno(), n), send=send)
        peer.send(W.text_request(args="-p", env=()))
        ptype, _, _, body = peer.reply_packet()
        self.assertEqual(ptype, 2)
        self.assertEqual(W.codes(run(peer, msg(53))), [53, 12])
        replies = run(peer, command("create database piped"), msg(22), msg(7), msg(11))
        self.assertEqual(W.codes(replies), [8, 15, 12])
        peer.send(msg(56))
        self.assertEqual(peer.s16(), 56)
        self.assertEqual(self.proc.wait(30), 0)
        self.assertTrue(os.path.exists(os.path.join(self.tmp, "piped.db")))


INSTALLED = os.environ.get("QVRSERV_EXE", "")


@unittest.skipUnless(os.path.isfile(INSTALLED), "the installed server program is not built")
class InstalledProgramTest(unittest.TestCase):
    """The program of the installation tree, started the way the pipe driver
    starts it: posix_spawn with an argument array and two pipes."""

    def test_spawned_with_pipes(self):
        tmp = tempfile.mkdtemp()
        to_child, from_parent = os.pipe()
        to_parent, from_child = os.pipe()
        env = dict(os.environ, QVRSERV_DATA=tmp)
        env.pop("PYTHONPATH", None)
        try:
            pid = os.posix_spawn(INSTALLED, [INSTALLED, "srv1", "myhost"], env, file_actions=[
                (os.POSIX_SPAWN_DUP2, to_child, 0), (os.POSIX_SPAWN_DUP2, from_child, 1),
                (os.POSIX_SPAWN_CLOSE, from_parent), (os.POSIX_SPAWN_CLOSE, to_parent)])
            os.close(to_child)
            os.close(from_child)
            peer = W.Peer(recv=lambda n: os.read(to_parent, n),
                          send=lambda d: os.write(from_parent, d))
            peer.send(W.binary_request(db=(6, 3, "srv1", None)))
            self.assertEqual(peer.reply_packet()[0], 2)
            self.assertEqual(W.codes(run(peer, msg(53))), [53, 12])
            peer.send(msg(56))
            self.assertEqual(peer.s16(), 56)
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        finally:
            os.close(from_parent)
            os.close(to_parent)
            shutil.rmtree(tmp)

    def test_tcp_program_prints_its_port(self):
        tmp = tempfile.mkdtemp()
        prog = os.path.join(os.path.dirname(os.path.dirname(INSTALLED)), "bin", "qvrserv")
        proc = subprocess.Popen([prog, "--listen", "127.0.0.1:0", "--data", tmp],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            port = int(proc.stdout.readline())
            import socket
            with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
                peer = W.Peer(sock)
                peer.send(W.text_request(args="-p", env=()))
                self.assertEqual(peer.reply_packet()[0], 2)
                self.assertEqual(W.codes(run(peer, msg(53))), [53, 12])
            refused = subprocess.run([prog, "--listen", "0.0.0.0:0", "--data", tmp],
                                     capture_output=True, timeout=60)
            self.assertEqual(refused.returncode, 2)
        finally:
            proc.terminate()
            proc.wait()
            proc.stdout.close()
            shutil.rmtree(tmp)


class RecordTest(unittest.TestCase):
    def test_groups_are_recorded_decoded_without_the_password(self):
        tmp = tempfile.mkdtemp()
        try:
            path = os.path.join(tmp, "rec.jsonl")
            server = W.ServerProcess(os.path.join(tmp, "data"), "--record", path)
            try:
                peer = W.login(server, password="hush-hush")
                run(peer, command("create database rec"), msg(22), msg(7), msg(11))
                run(peer, W.prepare("select 1"), msg(22))
                peer.sock.close()
            finally:
                server.stop()
            with open(path) as f:
                text = f.read()
            self.assertNotIn("hush-hush", text)
            lines = [json.loads(line) for line in text.splitlines()]
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            ins = [l for l in lines if l["dir"] == "in"]
            outs = [l for l in lines if l["dir"] == "out"]
            self.assertEqual(ins[0]["messages"][0]["handshake"]["user"], "u1")
            self.assertEqual([m["name"] for m in ins[1]["messages"]],
                             ["command", "describe", "execute", "release", "end"])
            self.assertEqual(ins[1]["messages"][0]["text"], "create database rec")
            self.assertEqual([m["code"] for m in outs[1]["messages"]], [8, 15, 12])
            self.assertEqual(ins[2]["messages"][0]["text"], "select 1")
        finally:
            shutil.rmtree(tmp)


class MutatedBytesTest(unittest.TestCase):
    """Seeded mutations of valid sessions, run in-process; a session may end
    with a protocol error or an SQL error, never with an internal one."""

    def sessions(self):
        groups = [
            msg(53) + W.END,
            command("create database fz") + msg(22) + msg(7) + msg(11) + W.END,
            command("create table t (a integer, b varchar(10), c decimal(8,2), d byte)") +
            msg(22) + msg(7) + msg(11) + W.END,
            command("insert into t values (?, ?, ?, ?)", 4) + msg(22) +
            bind((2, 0, 0xA00, W.be32(1)), (13, 0, 0, counted("x")),
                 (5, 0, 0x0802, counted(bytes([0xC1, 12, 50]))), (11, 0, 0, bytes(56))) +
            msg(41, be16(1)) + msg(39, be16(3), b"abc\0") + msg(39, be16(0)) + msg(7) +
            msg(11) + W.END,
            W.prepare("select * from t") + msg(22) + msg(49) + W.END,
            msg(4, be16(5)) + msg(24) + msg(6) + W.END,
            msg(4, be16(5)) + msg(23, be16(6), W.be32(1), be16(4096)) + W.END,
            msg(4, be16(5)) + msg(9, be16(4096)) + msg(10) + msg(11) + W.END,
            msg(35) + msg(84) + msg(20, be16(0)) + msg(81, be16(1), be16(0), be16(0)),
            msg(56),
        ]
        heads = [W.binary_request(db=(11, 3, "s", None)), W.text_request(args="-p", env=()),
                 W.text_line(args="-p", env=())]
        return [h + b"".join(groups) for h in heads]

    def test_mutations_never_cause_an_internal_error(self):
        tmp = tempfile.mkdtemp()
        try:
            rnd = random.Random(1313)
            seeds = self.sessions()
            for i in range(600):
                data = bytearray(rnd.choice(seeds))
                data = mutate(rnd, data, rnd.randrange(1, 4))
                logs = []
                src = io.BytesIO(bytes(data))
                conn = Connection(src.read, lambda b: None, os.path.join(tmp, "d%d" % (i % 5)),
                                  log=logs.append)
                os.makedirs(os.path.join(tmp, "d%d" % (i % 5)), exist_ok=True)
                conn.run()
                internal = [l for l in logs if "internal error" in l]
                self.assertEqual(internal, [], "mutation %d: %r" % (i, bytes(data)[:80]))
            for name in os.listdir(tmp):
                self.assertTrue(name.startswith("d"), name)
                for f in os.listdir(os.path.join(tmp, name)):
                    self.assertRegex(f, r"^[a-z_][a-z0-9_$]*\.db(-wal|-shm)?$")
        finally:
            shutil.rmtree(tmp)


if __name__ == "__main__":
    unittest.main()

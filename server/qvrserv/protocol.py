"""The server side of one connection: the handshake, then message groups
read up to their end code and answered, until the client leaves. A
malformed message ends the session with a protocol error reply; the
session's open transaction is rolled back whenever it ends."""

import hmac
import sys
import traceback

from . import handshake as H
from . import messages as M
from . import sqlmap as S
from . import values as V
from . import xa as XA
from .session import Session, SqlError
from .wire import EndOfStream, ProtocolError, Reader

SERVER_VERSION = "9.40"
SERVER_INFO = (940, "Quorvant stand-in server 9.40")
ABORTED = object()
# statements that would leave the work of a global transaction branch
IN_BRANCH_REFUSED = (S.ST_DATABASE, S.ST_CREATE_DB, S.ST_DROP_DB, S.ST_CLOSE_DB, S.ST_BEGIN,
                     S.ST_COMMIT, S.ST_ROLLBACK)


def load_users(path):
    """{name: password} from a users file of 'name:password' lines."""
    users = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            name, sep, password = line.partition(":")
            if sep:
                users[name] = password
    return users


class Connection:
    def __init__(self, recv, send, data_dir, users=None, recorder=None, label="session",
                 log=None, on_open=None, branches=None):
        self.reader = Reader(recv)
        self.send = send
        self.data_dir = data_dir
        self.users = users
        self.recorder = recorder
        self.label = label
        self.log = log or (lambda msg: print(msg, file=sys.stderr, flush=True))
        self.session = Session(data_dir)
        self.xa = XA.XaSession(self.session, branches)
        self.on_open = on_open
        self.cur = None
        self.slots = []
        self.chunk = None
        self.pending_put = None
        self.flags = set()

    def _record(self, direction, items):
        if self.recorder is not None:
            self.recorder.write({"session": self.label, "dir": direction, "messages": items})

    # ---------------------------------------------------------------- run

    def run(self):
        """Serves the connection until the client leaves or breaks it."""
        try:
            try:
                if not self.handshake():
                    return
            except ProtocolError as exc:  # not a connection request: no reply
                self.log("%s: refused first packet: %s" % (self.label, exc))
                return
            if self.on_open is not None:
                self.on_open()
            while self.group():
                pass
        except EndOfStream:
            pass
        except ProtocolError as exc:
            self.log("%s: protocol error: %s" % (self.label, exc))
            reply = [M.error(-408, S.with_state(-408, "protocol error: %s" % exc)), M.exit_()]
            self._send(reply)
        except OSError as exc:
            self.log("%s: connection lost: %s" % (self.label, exc))
        except Exception:  # the process and other sessions go on
            self.log("%s: internal error\n%s" % (self.label, traceback.format_exc()))
            try:
                self._send([M.error(-999, "IX000: internal server error"), M.exit_()])
            except OSError:
                pass
        finally:
            self.xa.end()
            self.session.close()

    def urgent(self, data):
        """The client's urgent byte: recorded, and the statement running now
        (if any) is cancelled; it then fails with -213."""
        self._record("in", [{"urgent": data}])
        self.session.interrupt()

    def _send(self, replies):
        self._record("out", [d for _, d in replies])
        self.send(b"".join(b for b, _ in replies))

    # ----------------------------------------------------------- handshake

    def handshake(self):
        pkt_version, body = H.read_first_packet(self.reader)
        req = H.read_request(body)
        shown = {k: v for k, v in req.items() if k != "password"}
        shown["password"] = "<given>" if req.get("password") else None
        shown["packet_version"] = pkt_version
        self._record("in", [{"handshake": shown}])
        db = req.get("dbopen") or {}
        kind = db.get("kind", 0)
        env = dict(p for p in req.get("env") or [] if p[0] is not None)
        self.session.env.update({k: v for k, v in env.items() if v is not None})
        refuse, error, message, names, done = False, 0, None, None, 0
        if self.users is not None:
            want = self.users.get(req.get("user") or "")
            given = req.get("password") or ""
            if want is None or not hmac.compare_digest(want.encode(), given.encode()):
                refuse, error, message = True, -951, "user or password not accepted"
        if not refuse:
            try:
                name = db.get("database")
                if kind == H.KIND_CREATE and name:
                    done = self.session.open_database(name, create=True)
                elif kind == H.KIND_LIST:
                    names = self.session.database_names()
                elif kind in (2, 3, 4, 5, H.KIND_EXPLICIT) and name:
                    done = self.session.open_database(name)
            except SqlError as exc:
                refuse, error, message = True, exc.code, exc.text
        packet = H.reply_packet(req, pkt_version, refuse, error=error, message=message,
                                done=done, names=names)
        self._record("out", [{"handshake": "refused" if refuse else "accepted",
                              "error": error, "done": done}])
        self.send(packet)
        return not refuse

    # --------------------------------------------------------------- groups

    def group(self):
        """Reads and answers one message group; False when the session ends."""
        out, seen = [], []
        failed = None
        while True:
            m = M.read_message(self.reader)
            seen.append(m)
            code = m["code"]
            if code not in (39, 40) and self.pending_put is not None:
                if self.slots:
                    self.pending_put, self.slots, self.chunk = None, [], None
                    if failed is None:
                        failed = self._fail(out, SqlError(-408, "BYTE or TEXT data missing"))
                else:
                    failed = self._run(out, failed, self._flush_put)
            if code == 12:
                self._record("in", seen)
                if self.slots and failed is None:
                    failed = self._fail(out, SqlError(-408, "BYTE or TEXT data missing"))
                self.slots, self.chunk, self.pending_put = [], None, None
                out.append(M.end())
                self._send(out)
                return True
            if code == 56:
                self._record("in", seen)
                self._send(out + [M.exit_()])
                return False
            if code == 81 and any(k == 1 for k, _ in m["items"]):
                self._record("in", seen)
                self._send(out + [M.server_info(*SERVER_INFO)])
                return True
            if code == 39:
                if failed is not None:
                    continue
                self._chunk(m["data"])
                if not self.slots and self.pending_put is not None:
                    failed = self._run(out, failed, self._flush_put)
                continue
            if code == 40:
                self.slots, self.chunk, self.pending_put = [], None, None
                failed = failed or ABORTED
                continue
            if failed is None:
                failed = self._run(out, None, lambda o: self.dispatch(m, o))

    def _fail(self, out, exc):
        rows = getattr(exc, "rows", None)
        if rows:
            out.append(M.rows_error(rows, exc.code, exc.text, exc.isam))
        else:
            out.append(M.error(exc.code, exc.text, exc.isam))
        return exc

    def _run(self, out, failed, work):
        if failed is not None:
            return failed
        try:
            work(out)
        except SqlError as exc:
            return self._fail(out, exc)
        except V.ValueError_ as exc:
            return self._fail(out, SqlError(exc.code, str(exc)))
        return None

    def _chunk(self, data):
        if not self.slots:
            raise ProtocolError("BYTE or TEXT data without a value to fill")
        if self.chunk is None:
            self.chunk = bytearray()
        if data:
            self.chunk += data
            return
        container, index = self.slots.pop(0)
        container[index] = bytes(self.chunk)
        self.chunk = None

    def _current(self):
        if self.cur is None or self.cur.id not in self.session.statements:
            raise SqlError(-410, "no statement named for this request")
        return self.cur

    def _flush_put(self, out):
        st, rows = self.pending_put
        self.pending_put = None
        n, serial = self.session.put_rows(st, rows)
        out.append(M.done(rows=n, serial=serial))

    # ------------------------------------------------------------ dispatch

    def dispatch(self, m, out):
        s = self.session
        code = m["code"]
        if code in (6, 7, 16, 87) and self.slots:
            raise SqlError(-408, "BYTE or TEXT data missing")
        if code in XA.XA_REQUESTS:
            result, xids, err = self.xa.handle(m)
            out.append(M.xa_reply(result, xids))
            if err is not None:
                out.append(M.error(err[0], err[1]))
            return
        if self.xa.in_branch() and (code in (19, 20, 35, 36, 37) or
                                    (code == 7 and self._current().stype in IN_BRANCH_REFUSED)):
            raise SqlError(-701, "the statement cannot be used inside an XA transaction")
        if code in (1, 2):
            self.cur = s.new_statement(m["text"])
            self.flags = set()
        elif code == 3:
            self._current().name = m["cursor"]
        elif code == 4:
            self.cur = s.statement(m["id"])
            self.flags = set()
        elif code == 5:
            st = self._current()
            bad = [v["error"] for v in m["values"] if "error" in v]
            if bad:
                raise SqlError(bad[0][0], bad[0][1])
            st.params = m["values"]
            for v in st.params:
                if v["type"] & 0xFF in (V.BYTE, V.TEXT) and v["ind"] >= 0:
                    v["value"] = b""
                    self.slots.append((_ValueSlot(v), "value"))
        elif code in (41, 92, 49):
            pass
        elif code in (22, 111):
            st = self._current()
            try:
                s.describe(st)
            except SqlError:
                s.release(st)
                self.cur = None
                raise
            cols = st.out_cols if st.stype == S.ST_SELECT else st.in_cols
            out.append(M.describe(st.stype, st.id, cols))
        elif code in (24, 43, 108):
            self.flags.add(code)
        elif code in (6, 87):
            st = self._current()
            st.scroll = 24 in self.flags
            st.autofree = 108 in self.flags
            s.open_cursor(st)
        elif code == 7:
            st = self._current()
            warnings, rows, serial = s.execute(st)
            if st.stype in (S.ST_CLOSE_DB, S.ST_DATABASE, S.ST_CREATE_DB):
                s.statements[st.id] = st  # the statement outlives the database switch
            out.append(M.done(rows=rows, serial=serial, warnings=warnings))
        elif code == 9:
            st = self._current()
            rows, at_end = s.fetch(st, m["size"])
            out.extend(M.row(r) for r in rows)
            if at_end:
                out.append(M.done(rows=len(rows)))
                if s.env.get("OPTOFC") == "1" and not st.scroll:
                    out.append(M.closed())
                    s.close_cursor(st)
                    if st.autofree:
                        s.release(st)
        elif code == 23:
            st = self._current()
            rows, first = s.scroll_fetch(st, m["fetch"], m["position"], m["size"])
            out.extend(M.row(r) for r in rows)
            out.append(M.rownums(first) if rows else M.done())
        elif code == 10:
            st = self._current()
            s.close_cursor(st)
            if st.autofree:
                s.release(st)
        elif code == 11:
            s.release(self._current())
            self.cur = None
        elif code == 16:
            st = self._current()
            r = s.select1(st)
            if r is not None:
                out.append(M.row(r))
            out.append(M.done(rows=1 if r is not None else 0))
        elif code == 17:
            self._rows(m)
        elif code == 19:
            s.commit()
        elif code == 20:
            s.rollback()
        elif code == 35:
            s.begin()
        elif code == 26:
            out.append(M.names(s.database_names()))
        elif code == 36:
            warnings = s.open_database(m["database"])
            self.cur = None
            out.append(M.done(warnings=warnings))
        elif code == 37:
            s._need_db()
            s.close_database()
            self.cur = None
        elif code == 38:
            handle, _, null = m["descriptor"]
            out.append(M.chunks(b"" if null else s.blob(handle)))
        elif code == 53:
            out.append(M.version(SERVER_VERSION))
        elif code == 59:
            raise SqlError(-674, "procedures are not supported by this server")
        elif code == 81:
            for kind, body in m["items"]:
                if kind == 6:
                    s.env.update(M.parse_env_item(body))
        elif code == 84:
            out.append(M.probe(1 if s.in_tx else 0))
        else:
            raise ProtocolError("unexpected message %d" % code)

    def _rows(self, m):
        st = self._current()
        if st.stype != S.ST_INSERT:
            raise SqlError(-400, "rows sent for a statement that is not an insert")
        if not st.described:
            self.session.describe(st)
        if m["rowsize"] == 0:
            self.pending_put = (st, [[] for _ in range(max(m["count"], 0))])
            return
        if m["rowsize"] != sum(ct.size() for _, ct in st.in_cols):
            raise SqlError(-408, "row size does not match the insert columns")
        rows = []
        for data in m["rows"]:
            values, blobs = self.session.decode_row(st, data)
            for i in blobs:
                self.slots.append((values, i))
            rows.append(values)
        self.pending_put = (st, rows)


class _ValueSlot:
    """Lets a chunk sequence fill the 'value' of a bind value dict."""

    def __init__(self, value):
        self.value = value

    def __setitem__(self, key, data):
        self.value[key] = data

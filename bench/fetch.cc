// FETCH speed: 1,000,000 rows of (INTEGER, DECIMAL(16,2), DATE, DATETIME
// YEAR TO SECOND, VARCHAR(50), CHAR(8)) fetched into C host variables over
// loopback TCP from a replay peer thread, which answers the prepare, the
// open and every fetch request with replies encoded in advance, so that the
// server costs next to nothing. Beside it libpq (when it is installed)
// fetches the same six values per row into the same C types from a replay
// peer speaking PostgreSQL's protocol 3 the same way, with one query whose
// results come in binary form (the documented mode that spares libpq the
// text conversions). Reported: rows/s of each ("items_per_second"), and the
// allocations per row through the C-library table's allocator slot.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "qvrrun/cursor.h"
#include "qvrrun/dates.h"
#include "qvrrun/status.h"
#include "qvrrun/values.h"
#include "runtime/conn/sqlconn.h"
#include "runtime/core/status.h"
#include "runtime/core/tls.h"
#include "runtime/env/env.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/fetch.h"
#include "runtime/wire/stream.h"
#include "tests/support/stream_test_hooks.h"
#include "transport/asf.h"

#ifdef QVR_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

extern "C" int16_t* fnFetBufSize();

namespace {

// Both peers serve by this count, but the libpq peer's command tag spells 1000000 out and has to
// be changed with it.
constexpr int kRows = 1000000;

// ---- bytes ----

void be16(std::string& s, int v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}
void be32(std::string& s, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((u >> sh) & 0xFF));
}
void be64(std::string& s, int64_t v) {
  be32(s, static_cast<int32_t>(static_cast<uint64_t>(v) >> 32));
  be32(s, static_cast<int32_t>(v & 0xFFFFFFFF));
}
// Adds t and, when its length is odd, one zero byte, so that what follows keeps an even offset. A
// length field written before it gives the unpadded size.
void padded(std::string& s, const std::string& t) {
  s += t;
  if (t.size() & 1) s.push_back('\0');
}

// send may take only part of the bytes, so it is called until none are left. MSG_NOSIGNAL makes a
// closed connection show as false instead of raising SIGPIPE.
bool sendall(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A listening loopback socket and its port.
int listen_loopback(int* port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) return -1;
  socklen_t l = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  *port = ntohs(a.sin_port);
  return s;
}

int connect_loopback(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// ---- the SQLI replay peer ----

// The stored row: INTEGER, DECIMAL(16,2) 12345.67, DATE, DATETIME YEAR TO
// SECOND 2026-12-27 05:21:00, VARCHAR(50), CHAR(8).
constexpr int kRowSize = 4 + 9 + 4 + 8 + 51 + 8;
const int16_t kDtQual = TU_DTENCODE(14, TU_YEAR, TU_SECOND);

std::string sqli_row(int i) {
  std::string r;
  be32(r, i);
  r += std::string("\xC3\x01\x17\x2D\x43\x00\x00\x00\x00", 9);
  be32(r, 45000 + i % 1000);
  r += std::string("\xC7\x14\x1A\x0C\x1B\x05\x15\x00", 8);
  std::string v = "value-" + std::to_string(i);
  r.push_back(static_cast<char>(v.size()));
  v.resize(50, '\0');
  r += v;
  r += "fixed   ";
  return r;
}

// Encodes its replies once in the constructor, then sends them from its own thread to one client.
// The thread ends when the client closes its socket, so that must happen before the destructor can
// finish its join.
struct SqliPeer {
  int lfd = -1, port = 0;
  std::thread th;
  std::string describe, openans, block, last;
  int perblock = 0;

  explicit SqliPeer(int bufsize) {
    // Whole rows that fit the fetch buffer: 4096 / 84 is 48 rows, 32767 / 84 is 390.
    perblock = bufsize / kRowSize;
    std::string names("a\0b\0c\0d\0e\0f\0", 12);
    be16(describe, 8);
    be16(describe, 2);
    be16(describe, 1);
    be32(describe, 0);
    be16(describe, kRowSize);
    be16(describe, 6);
    be16(describe, static_cast<int>(names.size()));
    // Per column: offset of its name in names, offset of its data in the row, type and length. The
    // DECIMAL starts at 4 and takes 9 bytes, so the DATE is at 13; 0x1002 packs precision 16 and
    // scale 2.
    int cols[6][4] = {{0, 0, 2, 4},   {2, 4, 5, 0x1002}, {4, 13, 7, 4},
                      {6, 17, 10, kDtQual}, {8, 25, 13, 50}, {10, 76, 0, 8}};
    for (auto& c : cols)
      for (int f : c) be16(describe, f);
    padded(describe, names);
    be16(describe, 12);
    be16(openans, 12);
    // One block answers a fetch request: each row behind its own three-word header, and the end
    // code once after the last. The same block is sent again each time, so the row ids start over
    // from 0.
    for (int k = 0; k < perblock; ++k) {
      be16(block, 14);
      be16(block, 0);
      be16(block, kRowSize);
      padded(block, sqli_row(k));
    }
    be16(block, 12);
    // Sent in place of a block once enough rows have gone out. It carries the row count and no
    // row, and the client's fetch loop is expected to end on it.
    be16(last, 15);
    be16(last, 0);
    be32(last, kRows);
    be32(last, 0);
    be32(last, 0);
    be16(last, 12);
    lfd = listen_loopback(&port);
    th = std::thread([this] { serve(); });
  }
  ~SqliPeer() {
    th.join();
    close(lfd);
  }
  // Reads one group of requests (it ends with the code 12).
  static bool group(int fd) {
    char buf[4096];
    std::string g;
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      g.append(buf, static_cast<size_t>(n));
      // TCP may split a group, so bytes are gathered until the length is even and the last two are
      // 0 and 12. The client has to wait for the reply before it sends more, as g is dropped on
      // return.
      if (g.size() >= 2 && (g.size() & 1) == 0 && g[g.size() - 2] == 0 && g[g.size() - 1] == 12) return true;
    }
  }
  void serve() {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Replies go by position, not by content: the first group gets the description, the second the
    // answer to the open, and the rest are taken as fetches.
    if (group(fd)) sendall(fd, describe.data(), describe.size());
    if (group(fd)) sendall(fd, openans.data(), openans.size());
    long sent = 0;
    while (group(fd)) {
      // Whole blocks are sent, so the total passes kRows: at 48 rows a block, 20834 blocks make
      // 1,000,032 rows. Groups after that get the closing reply, whatever they ask, until the
      // client hangs up.
      if (sent >= kRows) {
        sendall(fd, last.data(), last.size());
        continue;
      }
      sendall(fd, block.data(), block.size());
      sent += perblock;
    }
    close(fd);
  }
};

// The runtime's transport requests over a connected socket.
struct SockAssoc {
  int fd = -1;
  std::vector<unsigned char> snd = std::vector<unsigned char>(32768);
  std::vector<unsigned char> rcv = std::vector<unsigned char>(65536);
  rscbufctl sndrec{}, rcvrec{};
  SockAssoc() = default;
  SockAssoc(const SockAssoc&) = delete;
  SockAssoc& operator=(const SockAssoc&) = delete;
  ~SockAssoc() {
    if (fd >= 0) close(fd);
  }
};
// sock_call finds its connection through this pointer, so it must be set before the runtime makes
// a request, and one connection is served at a time.
SockAssoc* assoc = nullptr;

int sock_call(asfctl* ctl, asfreq* req) {
  SockAssoc& a = *assoc;
  ctl->asfcode = 0;
  switch (req->type) {
    case ASF_GETSNDBUF:
      a.sndrec.buff = a.snd.data();
      a.sndrec.lbuff = static_cast<int32_t>(a.snd.size());
      a.sndrec.p = a.snd.data();
      // Here size is the room in the buffer; when the record comes back with ASF_SEND, it is the
      // number of bytes to send.
      a.sndrec.size = static_cast<int32_t>(a.snd.size());
      a.sndrec.type = -1;
      req->u.buf.buf = &a.sndrec;
      return 0;
    case ASF_SEND: {
      rscbufctl* b = req->u.data.buf;
      if (b->size > 0 && !sendall(a.fd, reinterpret_cast<const char*>(b->p), static_cast<size_t>(b->size))) {
        ctl->asfcode = -25582;
        return -1;
      }
      // The record is whole again for the next group.
      a.sndrec.p = a.snd.data();
      a.sndrec.size = static_cast<int32_t>(a.snd.size());
      a.sndrec.type = -1;
      a.sndrec.next = nullptr;
      return 0;
    }
    case ASF_RECV: {
      req->u.data.len = -1;
      // Passes on whatever has arrived, which may be part of a block. Each receive overwrites rcv,
      // so releasing a buffer needs no work. A closed connection (0) and an error (-1) are
      // reported alike.
      ssize_t n = recv(a.fd, a.rcv.data(), a.rcv.size(), 0);
      if (n <= 0) {
        ctl->asfcode = -25582;
        return -1;
      }
      a.rcvrec.p = a.rcv.data();
      a.rcvrec.size = static_cast<int32_t>(n);
      req->u.data.buf = &a.rcvrec;
      return 0;
    }
    case ASF_RELRCVBUF:
      return 0;
    default:
      ctl->asfcode = -25551;
      return -1;
  }
}

// The locale objects and message files of the installation tree.
void use_installation() {
  static const bool done = [] {
    static const std::string dir = std::string("QUORVANTDIR=") + QVR_TEST_DIST;
    return rt_qvr_putenv(dir.c_str()) == 0;
  }();
  (void)done;
}

void BM_FetchSqli(benchmark::State& state) {
  use_installation();
  int bufsize = static_cast<int>(state.range(0));
  *fnFetBufSize() = static_cast<int16_t>(bufsize);
  for (auto _ : state) {
    state.PauseTiming();
    // The order of these two matters: a is destroyed first and closes the socket, which ends the
    // peer's thread, and then ~SqliPeer can join it.
    SqliPeer peer(bufsize);
    SockAssoc a;
    a.fd = connect_loopback(peer.port);
    assoc = &a;
    qvr::asf_call_set(sock_call);
    sqlconn* conn = qvr::stream_test_bind(&a);
    if (conn == nullptr) {
      state.SkipWithError("no connection");
      break;
    }
    sqlcurs c{};
    c.name = const_cast<char*>("b1");
    char* text[] = {const_cast<char*>("select a, b, c, d, e, f from t"), nullptr};
    _iqcdcl(&c, "b1", text, 0, nullptr, 0, nullptr, 0);
    if (_iqdcopen(&c, nullptr, nullptr, nullptr, 0, 0) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    int32_t id, day;
    dec_rec d;
    dtime_rec dt{};
    dt.qual = kDtQual;
    char v[51], f[9];
    int16_t ind[6];
    sqlitem_t items[6] = {};
    // Ties one column to its variable and indicator. The fetches write through these pointers, so
    // the variables must outlive the loop. Character lengths include the ending zero: 51 for
    // VARCHAR(50), 9 for CHAR(8).
    auto item = [&](int i, int type, int len, void* data) {
      items[i].sqltype = static_cast<int16_t>(type);
      items[i].sqllen = static_cast<int16_t>(len);
      items[i].sqldata = static_cast<char*>(data);
      items[i].sqlind = &ind[i];
    };
    item(0, CLONGTYPE, 4, &id);
    item(1, CDECIMALTYPE, 22, &d);
    item(2, CDATETYPE, 4, &day);
    item(3, CDTIMETYPE, sizeof dt, &dt);
    item(4, CVCHARTYPE, 51, v);
    item(5, CCHARTYPE, 9, f);
    sqlda_t da{};
    da.sqld = 6;
    da.sqlvar = items;
    qvr_fetchspec next{0, QVR_FETCH_NEXT, 0};
    // Warm up: the first block (buffers, the status records) is made here.
    if (_iqcftch(&c, nullptr, &da, nullptr, &next) != 0) {
      state.SkipWithError(fnsqlca()->sqlerrm);
      break;
    }
    state.ResumeTiming();
    long rows = 1;
    {
      // The inner block ends the Scope, whose destructor writes the "allocs" counter that is read
      // below.
      bench_alloc::Scope count(state);
      while (_iqcftch(&c, nullptr, &da, nullptr, &next) == 0) {
        benchmark::DoNotOptimize(id);
        ++rows;
      }
    }
    state.PauseTiming();
    // The loop stops on any nonzero return, so the code tells the normal end, 100, from a failure.
    if (*fnsqlcode() != 100 || rows < kRows) state.SkipWithError("fetch ended early");
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["allocs_per_row"] = state.counters["allocs"].value / static_cast<double>(rows);
    sqcursfree(&c, sqgetctx());
    qvr::stream_test_unbind();
    qvr::asf_call_set(nullptr);
    // SetItemsProcessed replaces the total, so the rows of earlier iterations are added in.
    state.SetItemsProcessed(state.items_processed() + rows);
    state.ResumeTiming();
  }
}
// Real time is used because the peer's thread does part of the work, and waiting on the socket
// uses no processor time here.
BENCHMARK(BM_FetchSqli)->Arg(4096)->Arg(32767)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

#ifdef QVR_HAVE_LIBPQ

// ---- the protocol 3 replay peer ----

void pgmsg(std::string& out, char type, const std::string& body) {
  out.push_back(type);
  // The length counts itself but not the type byte: an empty body gives 4.
  be32(out, static_cast<int32_t>(body.size() + 4));
  out += body;
}

// Answers one connection and one query. The whole result, a million rows, is encoded in memory
// first, so during the run the thread does little but send. It ends on libpq's Terminate message
// or a closed socket.
struct PgPeer {
  int lfd = -1, port = 0;
  std::thread th;
  std::string hello, answer;

  PgPeer() {
    std::string b;
    // Message R with 0 tells libpq that it is logged in; Z at the end of hello reports the server
    // idle, which completes the connection.
    be32(b, 0);
    pgmsg(hello, 'R', b);
    for (auto [k, v] : {std::pair<const char*, const char*>{"client_encoding", "UTF8"},
                        {"server_encoding", "UTF8"},
                        {"server_version", "15.0"},
                        {"integer_datetimes", "on"},
                        {"DateStyle", "ISO, MDY"},
                        {"standard_conforming_strings", "on"}}) {
      std::string p = std::string(k) + '\0' + v + '\0';
      pgmsg(hello, 'S', p);
    }
    b.clear();
    be32(b, 1);
    be32(b, 2);
    pgmsg(hello, 'K', b);
    pgmsg(hello, 'Z', "I");
    // PQexecParams sends parse, bind, describe, execute and sync together, so the replies can go
    // back as one run: 1 and 2 confirm the parse and the bind.
    pgmsg(answer, '1', "");
    pgmsg(answer, '2', "");
    // RowDescription: six binary columns.
    std::string t;
    be16(t, 6);
    struct {
      const char* name;
      int32_t oid;
      int size;
    } f[6] = {{"a", 23, 4}, {"b", 1700, -1}, {"c", 1082, 4}, {"d", 1114, 8}, {"e", 1043, -1}, {"f", 1042, -1}};
    for (auto& x : f) {
      t += x.name;
      t.push_back('\0');
      be32(t, 0);
      be16(t, 0);
      be32(t, x.oid);
      be16(t, x.size);
      be32(t, -1);
      be16(t, 1);
    }
    pgmsg(answer, 'T', t);
    for (int i = 0; i < kRows; ++i) {
      std::string r;
      be16(r, 6);
      be32(r, 4);
      be32(r, i);
      // numeric 12345.67: digits 1, 2345, 6700 (base 10000), weight 1.
      be32(r, 8 + 6);
      be16(r, 3);
      be16(r, 1);
      be16(r, 0);
      be16(r, 2);
      be16(r, 1);
      be16(r, 2345);
      be16(r, 6700);
      be32(r, 4);
      be32(r, 45000 + i % 1000 - 36525);  // days from 2000-01-01
      be32(r, 8);
      be64(r, 851664060000000LL);         // 2026-12-27 05:21:00 in microseconds from 2000
      std::string v = "value-" + std::to_string(i);
      be32(r, static_cast<int32_t>(v.size()));
      r += v;
      be32(r, 8);
      r += "fixed   ";
      pgmsg(answer, 'D', r);
    }
    pgmsg(answer, 'C', std::string("SELECT 1000000") + '\0');
    pgmsg(answer, 'Z', "I");
    lfd = listen_loopback(&port);
    th = std::thread([this] { serve(); });
  }
  ~PgPeer() {
    th.join();
    close(lfd);
  }
  // Reads messages until one of type end (the startup packet has no type).
  static bool until(int fd, char end, bool startup) {
    std::string g;
    char buf[4096];
    size_t at = 0;
    for (;;) {
      while (true) {
        size_t hdr = startup ? 4 : 5;
        if (g.size() - at < hdr) break;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(g.data() + at + (startup ? 0 : 1));
        uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        // The length covers itself, so a message takes len bytes plus one for the type, when it
        // has one. A Sync is 5 bytes: S and a length of 4. Parsing waits until the whole message
        // is in g.
        if (g.size() - at < len + (startup ? 0 : 1)) break;
        char type = startup ? 0 : g[at];
        at += len + (startup ? 0 : 1);
        if (startup || type == end) return true;
      }
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      g.append(buf, static_cast<size_t>(n));
    }
  }
  void serve() {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    if (until(fd, 0, true)) sendall(fd, hello.data(), hello.size());
    if (until(fd, 'S', false)) sendall(fd, answer.data(), answer.size());
    until(fd, 'X', false);
    close(fd);
  }
};

int16_t be16at(const char* p) { return static_cast<int16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1])); }
int32_t be32at(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int32_t>((uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3]);
}

// numeric in binary form into a DECIMAL record (base-10000 digits become
// pairs of base-100 digits).
void numeric_to_dec(const char* p, dec_rec* d) {
  int n = be16at(p), weight = be16at(p + 2), sign = static_cast<uint16_t>(be16at(p + 4));
  unsigned char pairs[40];
  int k = 0;
  // Splits each base-10000 digit into two pairs: 1, 2345, 6700 gives 0 1, 23 45, 67 0. Stopping at
  // 38 keeps k within the 40 bytes.
  for (int i = 0; i < n && k < 38; ++i) {
    int g = static_cast<uint16_t>(be16at(p + 8 + 2 * i));
    pairs[k++] = static_cast<unsigned char>(g / 100);
    pairs[k++] = static_cast<unsigned char>(g % 100);
  }
  // The exponent counts base-100 pairs before the point. Weight 1 gives 4; dropping the leading
  // zero pair makes it 3, so 1 23 45 67 reads as 12345.67.
  int exp = (weight + 1) * 2;
  int first = 0;
  while (first < k && pairs[first] == 0) {
    ++first;
    --exp;
  }
  while (k > first && pairs[k - 1] == 0) --k;
  d->exp = static_cast<int16_t>(exp);
  d->pos = static_cast<int16_t>(sign == 0x4000 ? 0 : 1);
  d->ndgts = static_cast<int16_t>(k - first > 16 ? 16 : k - first);
  for (int i = 0; i < d->ndgts; ++i) d->dgts[i] = static_cast<char>(pairs[first + i]);
}

// A timestamp (microseconds from 2000-01-01) into a DATETIME YEAR TO SECOND.
void timestamp_to_dt(int64_t us, dtime_rec* dt) {
  int64_t secs = us / 1000000;
  int64_t days = secs / 86400 + 10957;  // days from 1970-01-01
  int64_t rem = secs % 86400;
  // civil from days
  int64_t z = days + 719468;
  // Years are counted from 1 March, so that a leap day comes last, in cycles of 400 years or
  // 146097 days. For 2026-12-27, z is 740282, era 5, doe 9797, yoe 26 and doy 301.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month 0 is March: doy 301 gives mp 9, day 27 and month 12. January and February belong to the
  // next calendar year, hence the step in y.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t dd = doy - (153 * mp + 2) / 5 + 1;
  int64_t mm = mp < 10 ? mp + 3 : mp - 9;
  if (mm <= 2) ++y;
  int f[7] = {static_cast<int>(y / 100), static_cast<int>(y % 100), static_cast<int>(mm), static_cast<int>(dd),
              static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60)};
  dt->qual = kDtQual;
  dt->value.exp = 7;
  dt->value.pos = 1;
  // Trailing zero pairs are not stored; exp stays 7, so the value is unchanged. 20 26 12 27 5 21 0
  // keeps six pairs.
  int n = 7;
  while (n > 0 && f[n - 1] == 0) --n;
  dt->value.ndgts = static_cast<int16_t>(n);
  for (int i = 0; i < n; ++i) dt->value.dgts[i] = static_cast<char>(f[i]);
}

void BM_FetchLibpq(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    PgPeer peer;
    // With encryption negotiation off, the first packet is the startup packet, which is what the
    // peer waits for.
    std::string ci = "host=127.0.0.1 port=" + std::to_string(peer.port) +
                     " user=u dbname=d sslmode=disable gssencmode=disable";
    PGconn* pg = PQconnectdb(ci.c_str());
    if (PQstatus(pg) != CONNECTION_OK) {
      state.SkipWithError(PQerrorMessage(pg));
      PQfinish(pg);
      break;
    }
    state.ResumeTiming();
    // The last argument asks for binary results. The call returns after the whole result has been
    // read, and the conversion loop follows; both are timed.
    PGresult* res = PQexecParams(pg, "select a, b, c, d, e, f from t", 0, nullptr, nullptr, nullptr, nullptr, 1);
    long rows = 0;
    if (PQresultStatus(res) == PGRES_TUPLES_OK) {
      int n = PQntuples(res);
      int32_t id, day;
      dec_rec d;
      dtime_rec dt;
      char v[51], f[9];
      int16_t ind[6];
      for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 6; ++k) ind[k] = PQgetisnull(res, i, k) ? -1 : 0;
        id = be32at(PQgetvalue(res, i, 0));
        numeric_to_dec(PQgetvalue(res, i, 1), &d);
        // Adds back the 36525 days between day 0 of DATE, 31 December 1899, and PostgreSQL's 1
        // January 2000: 8475 becomes 45000.
        day = be32at(PQgetvalue(res, i, 2)) + 36525;
        const char* ts = PQgetvalue(res, i, 3);
        // The low half is widened as unsigned; as a signed number its top bit would fill the high
        // half.
        timestamp_to_dt((static_cast<int64_t>(be32at(ts)) << 32) | static_cast<uint32_t>(be32at(ts + 4)), &dt);
        int lv = PQgetlength(res, i, 4);
        lv = lv < 50 ? lv : 50;
        memcpy(v, PQgetvalue(res, i, 4), static_cast<size_t>(lv));
        v[lv] = '\0';
        int lf = PQgetlength(res, i, 5);
        lf = lf < 8 ? lf : 8;
        memcpy(f, PQgetvalue(res, i, 5), static_cast<size_t>(lf));
        memset(f + lf, ' ', static_cast<size_t>(8 - lf));
        f[8] = '\0';
        benchmark::DoNotOptimize(id);
        benchmark::DoNotOptimize(day);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(dt);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(f);
        benchmark::DoNotOptimize(ind);
        ++rows;
      }
    } else {
      state.SkipWithError(PQresultErrorMessage(res));
    }
    PQclear(res);
    state.PauseTiming();
    PQfinish(pg);
    state.counters["rows"] = static_cast<double>(rows);
    state.SetItemsProcessed(state.items_processed() + rows);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FetchLibpq)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

#endif

}  // namespace

BENCHMARK_MAIN();

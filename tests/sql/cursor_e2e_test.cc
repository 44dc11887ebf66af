// Cursors and FETCH end to end against the stand-in server over loopback
// TCP: rows put through an insert cursor come back through a select cursor
// value for value (CHAR padding, NULL indicators, DECIMAL against Python's
// decimal, DATE day numbers and DATETIME fields against Python's datetime),
// and a scroll cursor answers every kind of positioned fetch. The expected
// values are written by a Python program, not by the code under test.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvrrun/cursor.h"
#include "qvrrun/dates.h"
#include "qvrrun/stmt.h"
#include "qvrrun/values.h"
#include "runtime/sql/cursor.h"
#include "runtime/sql/fetch.h"
#include "tests/conn/connfixture.h"

namespace qvr::test {
namespace {

// Each row is a pure function of its index i, computed once by the Python oracle and once in C++,
// so a formula changed on one side must be changed on the other. The first test binds one set of
// host variables to a single descriptor, puts every row through it, then fetches into the same
// variables and compares them with the oracle's rows in id order. The second test stores ids that
// equal their row positions, so a positioned fetch can be checked by the id it returns. The
// fixture supplies a connected database with an empty table t and owns the cursor records.
constexpr int kRows = 100000;

// One expected row as the oracle wrote it.
struct Expect {
  int id;
  std::string dec;   // DECIMAL(16,2) text, or "" for null
  int32_t day;       // DATE day number
  std::string iso;   // that day as YYYY-MM-DD
  std::string c;     // CHAR(8) value as stored (blank-padded), or "" for null
  std::string v;     // VARCHAR(50)
  int ts[6];         // DATETIME YEAR TO SECOND fields
};

// The oracle: Python's decimal and datetime over the same formulas the test
// uses to make the rows.
std::vector<Expect> oracle(const std::string& dir, int n) {
  std::string script = dir + "/oracle.py";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python is started on it.
  std::ofstream(script) << R"(import sys, datetime, decimal
n = int(sys.argv[1])
base = datetime.date(1899, 12, 31)
for i in range(1, n + 1):
    k = (i * 7919) % 1000000000 - 500000000
    dec = '' if i % 11 == 0 else str((decimal.Decimal(k) / 100).quantize(decimal.Decimal('0.01')))
    day = 30000 + i % 40000
    iso = (base + datetime.timedelta(days=day)).isoformat()
    c = '' if i % 7 == 0 else ('c%d' % (i % 1000)).ljust(8)
    v = 'v-%d' % (i * 31)
    ts = datetime.datetime(1990, 1, 1) + datetime.timedelta(seconds=i * 7919)
    print('%d|%s|%d|%s|%s|%s|%d|%d|%d|%d|%d|%d' % (i, dec, day, iso, c, v, ts.year, ts.month, ts.day,
                                                   ts.hour, ts.minute, ts.second))
)";
  std::string out = dir + "/expect.txt";
  std::string cmd = "python3 '" + script + "' " + std::to_string(n) + " > '" + out + "'";
  // ASSERT_EQ needs a function returning void, so a failed run is only recorded here; the caller's
  // check of the row count is what stops the test.
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  std::vector<Expect> rows;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    // Two adjacent bars give an empty field, so a null keeps the later columns in place: row 77,
    // with both dec and c null, reads 77||30077|, then the date, then ||v-2387|.
    std::string part;
    while (std::getline(ss, part, '|')) f.push_back(part);
    while (f.size() < 12) f.push_back("0");
    Expect e{std::stoi(f[0]), f[1], static_cast<int32_t>(std::stol(f[2])), f[3], f[4], f[5], {}};
    for (int k = 0; k < 6; ++k) e.ts[k] = std::stoi(f[6 + static_cast<size_t>(k)]);
    rows.push_back(e);
  }
  return rows;
}

// A DECIMAL record as plain text with two decimals: digits are base-100
// pairs, exp the position of the point in pairs.
std::string dectext(const dec_rec& d) {
  if (d.pos == -1) return "";
  std::string intpart, frac;
  for (int k = 0; k < 64; ++k) {
    int e = d.exp - 1 - k;  // pair k holds 100^e
    if (e < -1 && k >= d.ndgts) break;
    int pair = k < d.ndgts ? d.dgts[k] : 0;
    char two[8];
    snprintf(two, sizeof two, "%02d", pair);
    if (e >= 0)
      intpart += two;
    else if (e == -1)
      frac += two;
  }
  if (d.exp <= 0) intpart = "0";
  // A negative exp means whole zero pairs follow the point before the first stored digit; with exp
  // -1 the loop above adds nothing, and this gives "00".
  for (int k = d.exp; k < 0; ++k) frac = "00" + frac;
  frac = frac.substr(0, 2);
  while (frac.size() < 2) frac += "0";
  size_t nz = intpart.find_first_not_of('0');
  intpart = nz == std::string::npos ? "0" : intpart.substr(nz);
  return (d.pos == 0 ? "-" : "") + intpart + "." + frac;
}

class CursorE2E : public ConnWorld {
 protected:
  void SetUp() override {
    ConnWorld::SetUp();
    make_db("cur");
    ASSERT_EQ(connect("cur@srv1", "c1"), 0);
    ASSERT_EQ(exec("create table t (id integer, d decimal(16,2), dt date, c char(8), v varchar(50), "
                   "ts datetime year to second)"), 0);
  }
  // The records are released while the connection's world still exists, so the base TearDown has
  // to come last. This also covers tests that stop early on an ASSERT or never free a cursor
  // themselves.
  void TearDown() override {
    for (sqlcurs* c : recs_) {
      sqcursfree(c, sqgetctx());
      delete c;
    }
    ConnWorld::TearDown();
  }
  sqlcurs* record(const char* name) {
    auto* c = new sqlcurs{};
    c->name = const_cast<char*>(name);
    recs_.push_back(c);
    return c;
  }
  // Owns every record handed out by record(); tests hold plain pointers and must not delete them.
  std::vector<sqlcurs*> recs_;
};

TEST_F(CursorE2E, RowsPutComeBackValueForValue) {
  std::vector<Expect> want = oracle(data_, kRows);
  ASSERT_EQ(static_cast<int>(want.size()), kRows);

  // PUT every row through an insert cursor.
  sqlcurs* ins = record("ins");
  char* itext[] = {const_cast<char*>("insert into t values (?, ?, ?, ?, ?, ?)"), nullptr};
  ASSERT_EQ(_iqcdcl(ins, "ins", itext, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(_iqdcopen(ins, nullptr, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  int32_t id;
  dec_rec d;
  int32_t day;
  // Eight characters and the terminator, which is why the descriptor gives length 9; v likewise
  // has 51 for VARCHAR(50).
  char c[9];
  char v[51];
  dtime_rec ts{};
  const int16_t tq = TU_DTENCODE(14, TU_YEAR, TU_SECOND);
  int16_t ind[6];
  sqlitem_t items[6] = {};
  // The item order must match both the insert's placeholders and the select list, because the same
  // descriptor serves both statements.
  auto item = [&](int i, int type, int len, void* data) {
    items[i].sqltype = static_cast<int16_t>(type);
    items[i].sqllen = static_cast<int16_t>(len);
    items[i].sqldata = static_cast<char*>(data);
    items[i].sqlind = &ind[i];
  };
  item(0, CLONGTYPE, 4, &id);
  item(1, CDECIMALTYPE, 22, &d);
  item(2, CDATETYPE, 4, &day);
  item(3, CCHARTYPE, 9, c);
  item(4, CVCHARTYPE, 51, v);
  item(5, CDTIMETYPE, sizeof ts, &ts);
  sqlda_t da{};
  da.sqld = 6;
  da.sqlvar = items;
  // Dividing an integer by 100 in decimal arithmetic keeps the cents exact, with no binary
  // floating point: i = 1 gives -499992081, hence -4999920.81.
  dec_rec hundred;
  deccvint(100, &hundred);
  for (int i = 1; i <= kRows; ++i) {
    // Clears the null marks of the row before; without it, a column once null would stay null in
    // all later rows.
    memset(ind, 0, sizeof ind);
    id = i;
    dec_rec k;
    deccvlong((static_cast<int64_t>(i) * 7919) % 1000000000 - 500000000, &k);
    decdiv(&k, &hundred, &d);
    if (i % 11 == 0) ind[1] = -1;
    day = 30000 + i % 40000;
    // Written without padding, while the oracle expects "c1" followed by six blanks, so the
    // comparison also proves that the value was padded on its way through the table.
    snprintf(c, sizeof c, "c%d", i % 1000);
    if (i % 7 == 0) ind[3] = -1;
    snprintf(v, sizeof v, "v-%d", i * 31);
    // The fields as base-100 digits: YYYY MM DD hh mm ss.
    const Expect& e = want[static_cast<size_t>(i - 1)];
    ts.qual = tq;
    ts.value.pos = 1;
    ts.value.exp = 7;
    // Trailing zero digits are trimmed while exp stays 7, so the missing ones still read as zero.
    // Row 60 is 1990-01-06 11:59:00, stored as 19 90 1 6 11 59 with ndgts 6. Month and day are at
    // least 1, so ndgts never falls below 4.
    int fd[7] = {e.ts[0] / 100, e.ts[0] % 100, e.ts[1], e.ts[2], e.ts[3], e.ts[4], e.ts[5]};
    int nd = 7;
    while (nd > 0 && fd[nd - 1] == 0) --nd;
    ts.value.ndgts = static_cast<int16_t>(nd);
    for (int k = 0; k < nd; ++k) ts.value.dgts[k] = static_cast<char>(fd[k]);
    ASSERT_EQ(_iqcput(ins, &da, nullptr), 0) << i << ": " << ca()->sqlerrm;
  }
  // The select below relies on every row being in the table, so the insert cursor is closed first
  // and a failed close ends the test.
  ASSERT_EQ(_iqclose(ins), 0) << ca()->sqlerrm;
  EXPECT_EQ(_iqfree(ins), 0);

  // FETCH them back in order.
  sqlcurs* sel = record("sel");
  char* stext[] = {const_cast<char*>("select id, d, dt, c, v, ts from t order by id"), nullptr};
  ASSERT_EQ(_iqcdcl(sel, "sel", stext, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(_iqdcopen(sel, nullptr, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  qvr_fetchspec next{0, QVR_FETCH_NEXT, 0};
  int mismatches = 0;
  for (int i = 0; i < kRows; ++i) {
    // The buffers still hold values from the last put or fetch; overwriting them keeps stale bytes
    // from passing as fetched ones. Clearing ts also wipes its qualifier, which has to be set
    // again before the fetch.
    memset(c, 0x5A, sizeof c);
    memset(&ts, 0, sizeof ts);
    ts.qual = tq;
    ASSERT_EQ(_iqcftch(sel, nullptr, &da, nullptr, &next), 0) << i << ": " << ca()->sqlerrm;
    const Expect& e = want[static_cast<size_t>(i)];
    bool ok = id == e.id && ind[0] == 0;
    // For a null only the indicator is compared, since the buffer then carries no value to check.
    ok = ok && (e.dec.empty() ? ind[1] == -1 : (ind[1] == 0 && dectext(d) == e.dec));
    short mdy[3];
    ok = ok && day == e.day && rjulmdy(day, mdy) == 0;
    char iso[40];
    snprintf(iso, sizeof iso, "%04d-%02d-%02d", mdy[2], mdy[0], mdy[1]);
    ok = ok && e.iso == iso;
    ok = ok && (e.c.empty() ? ind[3] == -1 : (ind[3] == 0 && std::string(c) == e.c));
    ok = ok && std::string(v) == e.v && ind[4] == 0;
    // Starts at zero so that digits trimmed from the end of the fetched value compare as zero
    // fields.
    int got[7] = {};
    for (int k = 0; k < ts.value.ndgts && k < 7; ++k) got[k] = ts.value.dgts[k];
    bool tsok = ind[5] == 0 && ts.value.pos == 1 && ts.value.exp == 7 && got[0] * 100 + got[1] == e.ts[0] &&
                got[2] == e.ts[1] && got[3] == e.ts[2] && got[4] == e.ts[3] && got[5] == e.ts[4] &&
                got[6] == e.ts[5];
    // Reports without counting; the row is counted once further down, even if other columns are
    // wrong too. The limits keep a systematic error from printing thousands of rows.
    if (!tsok && mismatches < 5)
      ADD_FAILURE() << "row " << e.id << " datetime " << got[0] << got[1] << "-" << got[2] << "-" << got[3] << " "
                    << got[4] << ":" << got[5] << ":" << got[6] << "/" << ind[5] << " want " << e.ts[0] << "-"
                    << e.ts[1] << "-" << e.ts[2] << " " << e.ts[3] << ":" << e.ts[4] << ":" << e.ts[5];
    ok = ok && tsok;
    if (!ok && ++mismatches < 5)
      ADD_FAILURE() << "row " << e.id << ": id " << id << " dec '" << dectext(d) << "'/" << ind[1] << " want '"
                    << e.dec << "' day " << day << " " << iso << " want " << e.iso << " c '" << c << "'/" << ind[3]
                    << " want '" << e.c << "' v '" << v << "' want '" << e.v << "'";
  }
  EXPECT_EQ(mismatches, 0);
  // One fetch beyond the last row must report no data (100), which shows that the table holds no
  // extra rows.
  EXPECT_EQ(_iqcftch(sel, nullptr, &da, nullptr, &next), 100);
  EXPECT_EQ(_iqclose(sel), 0);
  EXPECT_EQ(_iqfree(sel), 0);
}

TEST_F(CursorE2E, ScrollFetchesOfEachKind) {
  sqlcurs* ins = record("ins2");
  char* itext[] = {const_cast<char*>("insert into t (id) values (?)"), nullptr};
  ASSERT_EQ(_iqcdcl(ins, "ins2", itext, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(_iqdcopen(ins, nullptr, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  int32_t id;
  sqlitem_t it{};
  it.sqltype = CLONGTYPE;
  it.sqllen = 4;
  it.sqldata = reinterpret_cast<char*>(&id);
  sqlda_t da{};
  da.sqld = 1;
  da.sqlvar = &it;
  // The loop counter is itself the bound host variable, so each put sends the current id.
  for (id = 1; id <= 3000; ++id) ASSERT_EQ(_iqcput(ins, &da, nullptr), 0) << id;
  ASSERT_EQ(_iqclose(ins), 0);

  sqlcurs* s = record("scr");
  char* stext[] = {const_cast<char*>("select id from t order by id"), nullptr};
  ASSERT_EQ(_iqcdcl(s, "scr", stext, 0, nullptr, 0, nullptr, QVR_CURS_SCROLL), 0);
  ASSERT_EQ(_iqdcopen(s, nullptr, nullptr, nullptr, 0, 0), 0) << ca()->sqlerrm;
  // Steps run in order on one open cursor, and PRIOR, NEXT, CURRENT and RELATIVE start from where
  // the step before left it: -10 after row 1500 gives 1490. Each miss is followed by an ABSOLUTE
  // step or ends the list, so no expectation depends on where a failed fetch leaves the cursor.
  struct Step {
    int type;
    int32_t pos;
    int want;  // id, or 0 for no row (100)
  } steps[] = {
      {QVR_FETCH_NEXT, 0, 1},          {QVR_FETCH_NEXT, 0, 2},        {QVR_FETCH_ABSOLUTE, 1500, 1500},
      {QVR_FETCH_RELATIVE, -10, 1490}, {QVR_FETCH_PRIOR, 0, 1489},    {QVR_FETCH_CURRENT, 0, 1489},
      {QVR_FETCH_RELATIVE, 600, 2089}, {QVR_FETCH_LAST, 0, 3000},     {QVR_FETCH_PRIOR, 0, 2999},
      {QVR_FETCH_FIRST, 0, 1},         {QVR_FETCH_PRIOR, 0, 0},       {QVR_FETCH_ABSOLUTE, 3001, 0},
      {QVR_FETCH_ABSOLUTE, 2, 2},      {QVR_FETCH_ABSOLUTE, 0, 0},    {QVR_FETCH_ABSOLUTE, 2998, 2998},
      {QVR_FETCH_NEXT, 0, 2999},       {QVR_FETCH_NEXT, 0, 3000},     {QVR_FETCH_NEXT, 0, 0},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.pos));
    qvr_fetchspec spec{k.pos, k.type, 0};
    // Removes the previous step's id. PRIOR and the CURRENT after it both expect 1489, so a fetch
    // that stored nothing would otherwise pass.
    id = -1;
    int rc = _iqcftch(s, nullptr, &da, nullptr, &spec);
    if (k.want == 0) {
      EXPECT_EQ(rc, 100) << ca()->sqlerrm;
    } else {
      EXPECT_EQ(rc, 0) << ca()->sqlerrm;
      EXPECT_EQ(id, k.want);
    }
  }
  EXPECT_EQ(_iqclose(s), 0);
}

}  // namespace
}  // namespace qvr::test

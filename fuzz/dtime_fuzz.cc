// Fuzzes the DATE, DATETIME and INTERVAL basics with arbitrary records and
// texts: day numbers and month/day/year triples must convert back to
// themselves, a DATETIME or INTERVAL digit buffer under a valid qualifier
// must survive packing and unpacking, the field check and the qualifier
// text stay within their contracts for any record, and the DBDATE picture
// of any text fits its 11 bytes. Buffers are exactly their size, so a
// write past the end is caught.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "values/time/dates.h"
#include "values/time/dtime.h"
#include "qvr/sqlerr.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// Reads n bytes from the input when there are that many left.
bool take(const uint8_t*& p, size_t& left, void* out, size_t n) {
  if (left < n) return false;
  memcpy(out, p, n);
  p += n;
  left -= n;
  return true;
}

uint16_t be16(const uint8_t* b) { return static_cast<uint16_t>(b[0] << 8 | b[1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  size_t left = size;
  uint8_t head[9];
  if (!take(p, left, head, sizeof head)) return 0;
  int qual = be16(head);
  int kind = head[2] & 1;
  int32_t day = static_cast<int32_t>(static_cast<uint32_t>(head[3]) << 24 | head[4] << 16 | head[5] << 8 | head[6]);

  // DATE: a day number and a triple convert back to themselves.
  short mdy[3];
  if (rjulmdy(day, mdy) == 0 && day != qvr::DATE_NULL) {
    int32_t back = 0;
    check(rmdyjul(mdy, &back) == 0 && back == day);
  }
  short trip[3] = {static_cast<short>(head[7] % 16), static_cast<short>(head[8] % 40),
                   static_cast<short>(be16(head + 3) % 10050)};
  int32_t n = 0;
  if (rmdyjul(trip, &n) == 0 && n != qvr::DATE_NULL) {
    short back[3];
    check(rjulmdy(n, back) == 0 && memcmp(back, trip, sizeof back) == 0);
    check(rdayofweek(n) >= 0 && rdayofweek(n) <= 6);
  }

  // A record as it might arrive from outside.
  uint8_t rec[22];
  if (!take(p, left, rec, sizeof rec)) return 0;
  dec_rec v;
  v.exp = static_cast<int16_t>(be16(rec));
  v.pos = static_cast<int16_t>(be16(rec + 2));
  v.ndgts = static_cast<int16_t>(be16(rec + 4));
  memcpy(v.dgts, rec + 6, 16);
  auto* buf = static_cast<unsigned char*>(malloc(qvr::DT_BUFSIZE));
  dtunpack(&v, qual, buf);
  int rc = dtcheck(&v, qual, kind == 0);
  check(rc == 0 || rc == qvr::sqlerr::kFieldRange);

  // A digit buffer under a valid qualifier survives the round trip.
  uint8_t digits[qvr::DT_BUFSIZE];
  if (take(p, left, digits, sizeof digits) && dtqualcheck(kind, qual) == 0) {
    int len = qvr::dtbuflen(qual);
    for (int i = 0; i < len; ++i) digits[i] %= 100;
    if ((TU_END(qual) & 1) && len > 0) digits[len - 1] = static_cast<uint8_t>(digits[len - 1] - digits[len - 1] % 10);
    memcpy(buf, digits, qvr::DT_BUFSIZE);
    dec_rec packed;
    dtpack(&packed, qual, buf, 1);
    check(memcmp(buf, digits, qvr::DT_BUFSIZE) == 0);
    unsigned char back[qvr::DT_BUFSIZE];
    dtunpack(&packed, qual, back);
    check(memcmp(back, digits, len) == 0);
  }
  free(buf);

  char text[64];
  int tl = rtudesc(kind ? 14 : 10, qual, text);
  check(tl >= 0 && tl < 40);

  // The rest is a DBDATE value.
  std::string value(reinterpret_cast<const char*>(p), left);
  value = value.c_str();
  auto* picture = static_cast<char*>(malloc(11));
  bool ok = qvr::dbdate_picture(value.c_str(), picture);
  check(strlen(picture) <= 10 && (ok || picture[0] == 0));
  free(picture);
  return 0;
}

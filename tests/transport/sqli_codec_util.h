// Helpers of the SQLI request and reply codec tests: byte vectors written as
// hex text, the records the codecs carry, and a runner for the stand-in
// server's own request and reply code (server/qvrserv), used as a second
// peer that was not written from our code.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "transport/sqli_bin.h"
#include "transport/sqli_items.h"

namespace qvr::sqli::test {

using Bytes = std::vector<unsigned char>;

// "00 6D 41 ..." (blanks and line breaks ignored).
inline Bytes hex(const std::string& s) {
  Bytes out;
  std::string digits;
  for (char c : s)
    if (c != ' ' && c != '\n') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string tohex(const unsigned char* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x ", p[i]);
    s += b;
  }
  return s;
}
inline std::string tohex(const Bytes& b) { return tohex(b.data(), b.size()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The service record of most cases: qvrserv, cv1, t1, sqli, user u1 with
// password pw, kind "vt", version 60, transport "soctcp", tail 1.
struct Svc {
  std::string cliver = "cv1", further = "t1", protocol = "sqli", user = "u1", password = "pw";
  svcrec rec{};
  Svc() {
    memcpy(rec.service, "qvrserv", 8);
    rec.cliver = cliver.data();
    rec.further = further.data();
    rec.protocol = protocol.data();
    rec.login = 1;
    rec.user = user.data();
    rec.password = password.data();
    memcpy(rec.srvkind, "vt", 2);
    rec.version = 60;
    memcpy(rec.transport, "soctcp", 6);
    rec.tail = 1;
  }
  Svc(const Svc&) = delete;
};

// Client information: pid 1234, host h1, no computer name, cwd "/", uid
// 1000, gid 100; and its 'k' and 't' items.
struct Client {
  std::string host = "h1", cwd = "/";
  cliinfo ci{};
  Client() {
    ci.pid = 1234;
    ci.host = host.data();
    ci.cwd = cwd.data();
    ci.uid = 1000;
    ci.gid = 100;
  }
};
// The 'm' block of the codec tests (Svc, request version 60, kind 2, flags
// 4, server srv1, Client) through Python: base64.b64encode(block) with "+" -> ".", "/" -> "_"
// and the padding removed.
inline const char kShortBlockText[] =
    "AG0AAAA8dnQAAAAAAAAAAAA8c29jdGNwAAAAAAABAAAAAAAAAAAAAAAAcXZyc2VydgAAAAAAAAVzcWxpAAACAAAABAAFc3J2MQAAawAAAAAAAATSAAAAAAAD"
    "aDEAAAAAAi8AAHQACAAAA.gAAABkAH8";

// Records a reader built, freed at the end of the case.
struct Out {
  asfctl ctl{};
  int32_t version = -7;
  svcrec* svc = nullptr;
  connarg* arg = nullptr;
  loginenv* env = nullptr;
  cliinfo ci{};
  datafmt fmt{};
  ~Out() {
    free_svcrec(svc);
    free_connarg(arg);
    free_loginenv(env);
    free_cliinfo(&ci);
  }
  const dbopenrec* db() const {
    return arg != nullptr && arg->kind == kArgDbopen ? static_cast<const dbopenrec*>(arg->ptr) : nullptr;
  }
  const replyrec* reply() const {
    return arg != nullptr && arg->kind == kArgReply ? static_cast<const replyrec*>(arg->ptr) : nullptr;
  }
};

inline std::string str(const char* s) { return s != nullptr ? s : "<null>"; }

// Runs a Python snippet with the stand-in server's package importable; the
// bytes are at hand as `data` (from a file). Returns what it printed, or
// "<failed>" when it did not run.
inline std::string run_server_code(const Bytes& data, const std::string& code) {
  char path[] = "/tmp/sqlicodec_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "<failed>";
  bool ok = data.empty() || write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  close(fd);
  std::string script = std::string(path) + ".py";
  FILE* f = fopen(script.c_str(), "w");
  if (f == nullptr || !ok) {
    if (f != nullptr) fclose(f);
    unlink(path);
    return "<failed>";
  }
  fprintf(f, "import sys\nsys.path.insert(0, %s)\ndata = open(%s, 'rb').read()\n%s\n",
          ("'" + std::string(QVR_TEST_SRC) + "/server'").c_str(), ("'" + std::string(path) + "'").c_str(),
          code.c_str());
  fclose(f);
  std::string cmd = "PYTHONDONTWRITEBYTECODE=1 python3 " + script + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out = "<failed>" + out;
  } else {
    out = "<failed>";
  }
  unlink(script.c_str());
  unlink(path);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace qvr::sqli::test

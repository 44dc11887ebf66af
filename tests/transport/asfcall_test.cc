// ASF_Call: request checks, the request/state table, request slots, the
// deferred abort, release in each state, stale handles and whole-buffer
// transfers, over a memory driver whose calls the tests see and can hold.
#include <string.h>

#include <thread>

#include "fixture.h"

namespace qvr::test {
namespace {

using namespace qvr::asf;

// A protocol whose connect opens the test's memory driver.
int mem_connect(asfctl* ctl, ascrec*, asfp_connect*) {
  // The driver is attached even when a refusal was asked for, so the failed association has an
  // open driver that a later abort has to deal with. The -329 ends up in oserr.
  if (RawProtocol::connect_status != 0) {
    if (MemDriver::current->attach(ctl, 4096) != 0) return -1;
    return asf_fail(ctl, RawProtocol::connect_status, -329);
  }
  return MemDriver::current->attach(ctl, 4096);
}
asf_protocol mem_protocol() {
  // Start from a copy of the raw protocol's table and replace connect alone, so the other entries
  // go on working as they do there.
  asf_protocol p = *RawProtocol::table();
  p.connect = mem_connect;
  return p;
}
// asf_set_protocol is given the address of this object, so it has static lifetime and outlasts
// every test.
const asf_protocol kMem = mem_protocol();

class AsfCall : public TransportTest {
 protected:
  void SetUp() override {
    // The base set-up goes first because it makes the global block; the memory protocol is
    // installed on top of it.
    TransportTest::SetUp();
    asf_set_protocol(&kMem);
  }
  // Sends are recorded in sent and send_sizes, receives are served from incoming, and hold makes a
  // call wait inside the driver. mem_connect reaches the driver through MemDriver::current.
  MemDriver drv;
  unsigned char area[12] = {};
};

TEST_F(AsfCall, NullRecordsAndBadTypes) {
  // Without a control record there is nowhere to put a code, so the return value is the sole
  // report.
  EXPECT_EQ(ASF_Call(nullptr, nullptr), -1);
  asfctl c = make_ctl();
  EXPECT_EQ(ASF_Call(&c, nullptr), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADPARAM);

  // Types run from 0 to 17, so 18, -1 and 1000 are unknown. Types 11, 14 and 15 are known but need
  // an association, which a new control record lacks.
  struct Case {
    int type;
    int32_t code;
  } cases[] = {{18, ASFERR_BADTYPE}, {-1, ASFERR_BADTYPE}, {1000, ASFERR_BADTYPE},
               {11, ASFERR_NOASSOC}, {14, ASFERR_NOASSOC}, {15, ASFERR_NOASSOC}};
  for (const Case& k : cases) {
    asfctl x = make_ctl();
    asfreq r;
    // The request is cleared by hand because asf_reqsize refuses unknown types and would leave it
    // unset.
    memset(&r, 0, sizeof r);
    r.type = k.type;
    EXPECT_EQ(ASF_Call(&x, &r), -1) << k.type;
    EXPECT_EQ(x.asfcode, k.code) << k.type;
    EXPECT_EQ(x.ascid, nullptr) << k.type;
  }
}

TEST_F(AsfCall, ZeroFlagsMeanSynchronousAndAsynchronousIsRefused) {
  asfctl c = make_ctl();
  c.flags = 0;
  ASSERT_EQ(connect(c, "mem"), 0) << c.asfcode;
  // The call writes the default back into the caller's record, so the copy made below starts out
  // synchronous.
  EXPECT_EQ(c.flags, ASF_SYNC);
  // The copy shares the handle but has its own flags and code, which leaves c fit for the release
  // at the end.
  asfctl a = c;
  a.flags = ASF_ASYNC;
  Bytes got;
  EXPECT_EQ(recv_once(a, &got), -1);
  EXPECT_EQ(a.asfcode, ASFERR_BADPARAM);
  EXPECT_EQ(release(c), 0);
}

TEST_F(AsfCall, UnknownAndStaleHandlesAreRefused) {
  asfctl c = make_ctl();
  ASSERT_EQ(connect(c, "mem"), 0);
  // Keep the handle now, since the loop below needs its value after the association is gone.
  void* h = c.ascid;
  ASSERT_EQ(release(c), 0);
  // The handle of a released association, one never handed out, and the
  // two values that are never handles.
  void* bad[] = {h, reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(~static_cast<uintptr_t>(0)),
                 reinterpret_cast<void*>((static_cast<uintptr_t>(77) << 32) | 1)};
  for (void* b : bad) {
    for (int type : {ASF_GETSNDBUF, ASF_SEND, ASF_RECV, ASF_RELRCVBUF, ASF_RELEASE, ASF_ABORT, ASF_INTERRUPT}) {
      asfctl x = make_ctl();
      x.ascid = b;
      asfreq r;
      // The request bodies are all zero, with no buffers, and the answer is still ASFERR_NOASSOC:
      // the handle is checked before the arguments.
      asf_reqsize(type, &r);
      EXPECT_EQ(ASF_Call(&x, &r), -1) << type;
      EXPECT_EQ(x.asfcode, ASFERR_NOASSOC) << type;
    }
  }
}

TEST_F(AsfCall, StateTable) {
  // (request, state) pairs the table allows, with the state that follows;
  // every other pair is refused.
  struct Allowed {
    // For example {9, 1, 5} says that a release, type 9, is allowed in state 1 and moves it to 5.
    int type, state, next;
  } allowed[] = {{3, 0, 2}, {4, 0, 2}, {5, 2, 1}, {6, 1, 1}, {7, 1, 1}, {8, 1, 1}, {9, 1, 5},
                 {10, 1, 4}, {10, 2, 4}, {10, 3, 4}, {10, 5, 4}, {10, 8, 4}};
  for (int type = 3; type <= 10; ++type) {
    for (int state = 0; state <= 8; ++state) {
      // No state is -1, so the comparisons below also prove that next is written when the request
      // is refused.
      int next = -1;
      int v = asf_statecheck(type, state, &next);
      const Allowed* hit = nullptr;
      for (const Allowed& a : allowed)
        if (a.type == type && a.state == state) hit = &a;
      if (hit != nullptr) {
        EXPECT_EQ(v, 0) << type << "/" << state;
        EXPECT_EQ(next, hit->next) << type << "/" << state;
      } else {
        EXPECT_EQ(v, -1) << type << "/" << state;
        // A refusal keeps the state with one exception: a release or abort in state 7 is refused
        // but moves it to 8, from which an abort is allowed.
        int keep = (state == 7 && (type == 9 || type == 10)) ? 8 : state;
        EXPECT_EQ(next, keep) << type << "/" << state;
      }
    }
  }
}

TEST_F(AsfCall, RequestsOutsideTheirStateAreRefusedAndStateKept) {
  asfctl c = make_ctl();
  ASSERT_EQ(connect(c, "mem"), 0);
  ascrec* rec = asf_lookup(c.ascid);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->body->state, 1);
  // The state is set directly because a synchronous connect has already passed through it by the
  // time it returns.
  rec->body->state = 2;  // as while a connect is pending
  EXPECT_EQ(send_bytes(c, {1, 2}), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADSTATE);
  EXPECT_EQ(rec->body->state, 2);
  rec->body->state = 7;  // discarded, not yet freed
  EXPECT_EQ(release(c), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADSTATE);
  // The refused release still moved 7 to 8, and that is what makes the abort below possible.
  EXPECT_EQ(rec->body->state, 8);
  // A failed association may still be aborted, which frees it.
  EXPECT_EQ(simple(c, ASF_ABORT), 0) << c.asfcode;
  EXPECT_EQ(asf_lookup(c.ascid), nullptr);
}

TEST_F(AsfCall, RefusedConnectLeavesALinkedFailedAssociation) {
  RawProtocol::connect_status = ASF_REFUSED;
  asfctl c = make_ctl();
  EXPECT_EQ(connect(c, "mem", area), -1);
  EXPECT_EQ(c.asfcode, ASF_REFUSED);
  EXPECT_EQ(c.oserr, -329);
  ascrec* rec = asf_lookup(c.ascid);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->body->state, 8);
  // The failed association is still counted as a client, so the caller has to abort it to get rid
  // of it.
  EXPECT_EQ(asf_globals()->nclients, 1);
  EXPECT_EQ(area[0], 0);
  // Release is not allowed in the failed state; abort is (8 -> 4).
  EXPECT_EQ(release(c), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADSTATE);
  EXPECT_EQ(simple(c, ASF_ABORT), 0);
  EXPECT_EQ(asf_globals()->nclients, 0);
}

TEST_F(AsfCall, ConnectWithoutProtocolLeavesNothing) {
  asf_set_protocol(nullptr);
  asfctl c = make_ctl();
  EXPECT_EQ(connect(c, "127.0.0.1|1|soctcp", area), -1);
  EXPECT_EQ(c.asfcode, ASF_NOTCONFIG);
  // Unlike a refused connect, this one fails before anything is linked, so the caller has no
  // association to abort.
  EXPECT_EQ(asf_lookup(c.ascid), nullptr);
  EXPECT_EQ(asf_globals()->nclients, 0);
}

TEST_F(AsfCall, SendOfEmptyRecordResetsItAndSendsNothing) {
  asfctl c = make_ctl();
  ASSERT_EQ(connect(c, "mem"), 0);
  asfreq r;
  asf_reqsize(ASF_GETSNDBUF, &r);
  ASSERT_EQ(ASF_Call(&c, &r), 0);
  rscbufctl* b = r.u.buf.buf;
  EXPECT_EQ(b->type, -1);
  // The first 6 bytes of the buffer are kept free in front of the data, which leaves 4096 - 6 =
  // 4090 for the caller.
  EXPECT_EQ(b->p, b->buff + 6);
  EXPECT_EQ(b->size, 4096 - 6);
  b->p += 10;
  // With size 0 there is nothing to send even though p has moved; the call puts both back to their
  // starting values.
  b->size = 0;
  asf_reqsize(ASF_SEND, &r);
  // A length of -1 means a buffer obtained from the association; the whole-buffer tests use -2 for
  // memory of the caller's own.
  r.u.data.len = -1;
  r.u.data.buf = b;
  EXPECT_EQ(ASF_Call(&c, &r), 0);
  EXPECT_TRUE(drv.send_sizes.empty());
  EXPECT_EQ(b->p, b->buff + 6);
  EXPECT_EQ(b->size, 4096 - 6);
  // A record that is not the association's own is refused.
  rscbufctl mine{};
  unsigned char mem[8];
  // The record is well formed, so its owner is the one thing left to refuse it for.
  mine.p = mine.buff = mem;
  mine.lbuff = mine.size = 8;
  r.u.data.buf = &mine;
  EXPECT_EQ(ASF_Call(&c, &r), -1);
  EXPECT_EQ(c.asfcode, ASFERR_BADPARAM);
  EXPECT_EQ(release(c), 0);
}

TEST_F(AsfCall, ReceiveThatWouldBlockKeepsTheBufferUsable) {
  // With 0 here a receive on an empty queue returns ASF_WOULDBLOCK at once instead of waiting.
  asfctl c = make_ctl(0);
  ASSERT_EQ(connect(c, "mem"), 0);
  Bytes got;
  EXPECT_EQ(recv_once(c, &got), -1);
  EXPECT_EQ(c.asfcode, ASF_WOULDBLOCK);
  drv.incoming.push_back({9, 8, 7});
  // This succeeds only if the failed receive gave back both its buffer and its request slot.
  EXPECT_EQ(recv_once(c, &got), 0);
  EXPECT_EQ(got, (Bytes{9, 8, 7}));
  EXPECT_EQ(release(c), 0);
}

TEST_F(AsfCall, WholeBufferTransfersGoInDriverSizedPieces) {
  asfctl c = make_ctl();
  ASSERT_EQ(connect(c, "mem"), 0);
  // The driver was attached with a size of 4096, so 10000 bytes go out as 4096, 4096 and 1808. A
  // total of 0 succeeds without a driver call.
  struct Case {
    int32_t total;
    std::vector<int32_t> pieces;
  } cases[] = {{10000, {4096, 4096, 1808}}, {4096, {4096}}, {4097, {4096, 1}}, {1, {1}}, {0, {}}};
  for (const Case& k : cases) {
    drv.send_sizes.clear();
    drv.sent.clear();
    Bytes data(static_cast<size_t>(k.total));
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    rscbufctl whole{};
    whole.p = data.data();
    whole.size = k.total;
    asfreq r;
    asf_reqsize(ASF_SEND, &r);
    r.u.data.len = -2;
    r.u.data.buf = &whole;
    EXPECT_EQ(ASF_Call(&c, &r), 0) << k.total;
    EXPECT_EQ(drv.send_sizes, k.pieces) << k.total;
    EXPECT_EQ(drv.sent, data) << k.total;
  }
  // 100 bytes that arrive as 60 and 40: the second call is offered 40.
  drv.incoming = {Bytes(60, 1), Bytes(40, 2)};
  Bytes in(100);
  rscbufctl whole{};
  whole.p = in.data();
  whole.size = 100;
  asfreq r;
  asf_reqsize(ASF_RECV, &r);
  r.u.data.len = -2;
  r.u.data.buf = &whole;
  EXPECT_EQ(ASF_Call(&c, &r), 0);
  EXPECT_EQ(drv.recv_offers, (std::vector<int32_t>{100, 40}));
  // Bytes 59 and 60 are the seam: the second piece must land straight after the first and not over
  // it.
  EXPECT_EQ(in[59], 1);
  EXPECT_EQ(in[60], 2);
  EXPECT_EQ(release(c), 0);
}

TEST_F(AsfCall, WholeBufferOnOtherDriversIsRefusedWithoutADriverCall) {
  asfctl c = make_ctl();
  ASSERT_EQ(connect(c, "mem"), 0);
  // The protocol number of a live association is changed to reach the refusal, and is put back
  // before the release.
  asf_lookup(c.ascid)->inst->protonum = PROTO_OSI;
  Bytes data(10);
  rscbufctl whole{};
  whole.p = data.data();
  whole.size = 10;
  asfreq r;
  asf_reqsize(ASF_SEND, &r);
  r.u.data.len = -2;
  r.u.data.buf = &whole;
  EXPECT_EQ(ASF_Call(&c, &r), -1);
  EXPECT_TRUE(drv.send_sizes.empty());
  asf_lookup(c.ascid)->inst->protonum = PROTO_TCP;
  EXPECT_EQ(release(c), 0);
}

TEST_F(AsfCall, BusySlotRefusesASecondRequest) {
  asfctl c = make_ctl();
  ASSERT_EQ(connect(c, "mem"), 0);
  drv.hold = true;
  // The sender works on its own copy, so the two threads do not write the same asfcode while they
  // share the association.
  asfctl sc = c;
  std::thread sender([&] { EXPECT_EQ(send_bytes(sc, {1, 2, 3}), 0) << sc.asfcode; });
  // Without this wait the release could run before the send had taken its slot, and would then
  // succeed.
  drv.wait_holding();
  // Slot A is busy with the send: a release (also slot A) is refused.
  asfctl rc = c;
  EXPECT_EQ(release(rc), -1);
  EXPECT_EQ(rc.asfcode, ASFERR_SLOTBUSY);
  // The hold must end before the join, because the sender cannot return while the driver keeps it
  // waiting.
  drv.release_hold();
  sender.join();
  EXPECT_EQ(drv.sent, (Bytes{1, 2, 3}));
  EXPECT_EQ(release(c), 0);
}

TEST_F(AsfCall, AbortWhileAReceiveIsPendingIsCarriedOutWhenItEnds) {
  // Whether the pending receive gets data or fails, it reports the
  // association closed: its buffer went with the association.
  struct Case {
    bool data;
    int32_t recv_code;
  } cases[] = {{true, ASF_CLOSED}, {false, ASF_CLOSED}};
  for (const Case& k : cases) {
    asfctl c = make_ctl();
    ASSERT_EQ(connect(c, "mem"), 0);
    void* h = c.ascid;
    drv.hold = true;
    // This is the code the driver gives when no data is queued; the receiver must see ASF_CLOSED
    // in its place.
    drv.fail_code = ASFERR_SOCKIO;
    if (k.data) drv.incoming.push_back({5});
    asfctl rcv = c;
    // Starting with a byte in it lets the check below show that the receive emptied the result.
    Bytes got{0xEE};
    std::thread receiver([&] { recv_once(rcv, &got); });
    drv.wait_holding();
    asfctl ab = c;
    // The abort is accepted while the receive still holds its slot, unlike the release during a
    // send above.
    EXPECT_EQ(simple(ab, ASF_ABORT), 0) << ab.asfcode;
    // The abort is deferred: the association lives until the receive ends.
    ASSERT_NE(asf_lookup(h), nullptr);
    // State 4 marks the abort as accepted, following the 1 -> 4 row of the table. The held receive
    // keeps the record in existence while it is read here.
    EXPECT_EQ(asf_lookup(h)->body->state, 4);
    drv.release_hold();
    receiver.join();
    EXPECT_EQ(rcv.asfcode, k.recv_code);
    EXPECT_TRUE(got.empty());
    // The thread that ended its receive carried out the abort, so after the join both the handle
    // and the client count are gone.
    EXPECT_EQ(asf_lookup(h), nullptr);
    EXPECT_EQ(asf_globals()->nclients, 0);
    drv.incoming.clear();
  }
}

TEST_F(AsfCall, ReleaseAndAbortInEachState) {
  struct Case {
    int type;
    int state;
    int rc;
    int32_t code;
    bool freed;
  } cases[] = {
      {ASF_RELEASE, 1, 0, 0, true},     {ASF_RELEASE, 2, -1, ASFERR_BADSTATE, false},
      {ASF_RELEASE, 5, -1, ASFERR_BADSTATE, false}, {ASF_RELEASE, 8, -1, ASFERR_BADSTATE, false},
      {ASF_RELEASE, 7, -1, ASFERR_BADSTATE, false}, {ASF_ABORT, 1, 0, 0, true},
      {ASF_ABORT, 2, 0, 0, true},       {ASF_ABORT, 5, 0, 0, true},
      {ASF_ABORT, 8, 0, 0, true},       {ASF_ABORT, 0, -1, ASFERR_BADSTATE, false},
      {ASF_ABORT, 6, -1, ASFERR_BADSTATE, false},
  };
  for (const Case& k : cases) {
    asfctl c = make_ctl();
    ASSERT_EQ(connect(c, "mem"), 0);
    void* h = c.ascid;
    // The state is forced after a normal connect, so every row starts from a complete association
    // with an open driver.
    asf_lookup(h)->body->state = k.state;
    int rc = k.type == ASF_RELEASE ? release(c) : simple(c, ASF_ABORT);
    EXPECT_EQ(rc, k.rc) << k.type << "/" << k.state;
    EXPECT_EQ(c.asfcode, k.code) << k.type << "/" << k.state;
    EXPECT_EQ(asf_lookup(h) == nullptr, k.freed) << k.type << "/" << k.state;
    if (asf_lookup(h) != nullptr) {
      // A refused row leaves its association alive. State 1 is the one that allows a release, and
      // without this clean-up the client count at the end would not be 0.
      asf_lookup(h)->body->state = 1;
      EXPECT_EQ(release(c), 0);
    }
  }
  EXPECT_EQ(asf_globals()->nclients, 0);
}

TEST_F(AsfCall, OptionsWithoutAndWithAnAssociation) {
  asfctl c = make_ctl();
  asfreq r;
  asf_reqsize(ASF_OPTION, &r);
  r.u.option.code = 4;
  // Codes 4 and 260 are answered before any connect, so they need no handle.
  ASSERT_EQ(ASF_Call(&c, &r), 0);
  ASSERT_NE(r.u.option.value, nullptr);
  r.u.option.code = 260;
  EXPECT_EQ(ASF_Call(&c, &r), 0);
  ASSERT_EQ(connect(c, "mem"), 0);
  int32_t flags = 0;
  r.u.option.code = 264;
  r.u.option.value = &flags;
  EXPECT_EQ(ASF_Call(&c, &r), 0);
  r.u.option.code = 8;
  EXPECT_EQ(ASF_Call(&c, &r), 0);
  // The answer comes through r.u.option.value, and the 0 expected is the value passed with code
  // 264.
  EXPECT_EQ(*static_cast<int32_t*>(r.u.option.value), 0);
  EXPECT_EQ(release(c), 0);
}

TEST_F(AsfCall, ListenModeOutsideTheTableFails) {
  asfctl c = make_ctl();
  asfreq r;
  asf_reqsize(ASF_LISTEN, &r);
  r.u.listen.mode = 3;
  // The text is a usable one, and port 0 leaves the choice to the system, so the mode alone causes
  // the failure.
  r.u.listen.nstext = "127.0.0.1|0|soctcp";
  EXPECT_EQ(ASF_Call(&c, &r), -1);
  EXPECT_EQ(c.asfcode, ASFERR_LISTENMODE);
  EXPECT_EQ(asf_lookup(r.u.listen.ascid), nullptr);
  EXPECT_EQ(asf_globals()->nlisteners, 0);
}

TEST_F(AsfCall, ReleasedServerHandsItsChildrenToTheGlobalClientList) {
  // A server association as an accept leaves it, open on the memory driver.
  asfctl sc = make_ctl();
  ascrec* srv = asf_newrec(&sc, KIND_SERVER, nullptr);
  ASSERT_NE(srv, nullptr);
  srv->body->kind = KIND_SERVER;
  srv->body->state = 1;
  srv->flags |= ASF_LOCK;
  sc.ascid = srv->handle;
  ASSERT_EQ(drv.attach(&sc, 4096), 0);
  asfglobal* g = asf_globals();
  // The list head and its count are set together because no accept ran to do it; the release below
  // takes the server off and lowers the count.
  g->servers = srv;
  g->nservers = 1;

  asfctl kids[2] = {make_ctl(), make_ctl()};
  for (asfctl& k : kids) {
    asfreq r;
    asf_reqsize(ASF_CONNECT, &r);
    r.u.connect.flags = ASF_LOCK;
    r.u.connect.nskind = 1;
    r.u.connect.nstext = "mem";
    // The parent is named by handle, not by pointer. Such children are counted in the server's
    // childcount and stay out of nclients.
    r.u.connect.parent = srv->handle;
    ASSERT_EQ(ASF_Call(&k, &r), 0) << k.asfcode;
  }
  EXPECT_EQ(srv->body->childcount, 2);
  EXPECT_EQ(g->nclients, 0);
  // A parent that is no server association is refused.
  asfctl orphan = make_ctl();
  asfreq r;
  asf_reqsize(ASF_CONNECT, &r);
  r.u.connect.nskind = 1;
  r.u.connect.nstext = "mem";
  // The first child is alive, so the refusal comes from its kind and not from a stale handle.
  r.u.connect.parent = kids[0].ascid;
  EXPECT_EQ(ASF_Call(&orphan, &r), -1);
  EXPECT_EQ(orphan.asfcode, ASFERR_NOASSOC);

  ASSERT_EQ(release(sc), 0) << sc.asfcode;
  EXPECT_EQ(g->nservers, 0);
  EXPECT_EQ(g->nclients, 2);
  for (asfctl& k : kids) {
    ascrec* c = asf_lookup(k.ascid);
    ASSERT_NE(c, nullptr);
    // The server's record is gone by now, so a parent pointer left in a child would dangle.
    EXPECT_EQ(c->body->parent, nullptr);
  }
  // Either child now leaves the global list when it goes.
  EXPECT_EQ(release(kids[1]), 0);
  EXPECT_EQ(g->nclients, 1);
  EXPECT_EQ(simple(kids[0], ASF_ABORT), 0);
  EXPECT_EQ(g->nclients, 0);
}

TEST_F(AsfCall, TerminateClosesEveryAssociationAndInitialiseStartsAgain) {
  asfctl a = make_ctl(), b = make_ctl();
  ASSERT_EQ(connect(a, "mem"), 0);
  ASSERT_EQ(connect(b, "mem"), 0);
  EXPECT_EQ(asf_globals()->nclients, 2);
  asfctl t = make_ctl();
  EXPECT_EQ(simple(t, ASF_TERM), 0) << t.asfcode;
  // Terminating removes the global block itself, so later calls with old handles have to cope with
  // a null one.
  EXPECT_EQ(asf_globals(), nullptr);
  EXPECT_EQ(asf_lookup(a.ascid), nullptr);
  EXPECT_EQ(asf_lookup(b.ascid), nullptr);
  Bytes got;
  EXPECT_EQ(recv_once(a, &got), -1);
  EXPECT_EQ(a.asfcode, ASFERR_NOASSOC);
  // With nothing left, a terminate that hands over has nothing to write.
  unsetenv("ASF_G");
  EXPECT_EQ(simple(t, ASF_TERM, 0x1), 0) << t.asfcode;
  // The variable was removed just before the call, so a value found here could only have been
  // written by it.
  EXPECT_EQ(getenv("ASF_G"), nullptr);
  TransportTest::SetUp();  // a new global block
  // The base set-up does not install the memory protocol, so that has to be done again.
  asf_set_protocol(&kMem);
  ASSERT_NE(asf_globals(), nullptr);
  EXPECT_EQ(asf_globals()->nclients, 0);
  // The control record still carries its dead handle and last error; a new connect replaces them.
  ASSERT_EQ(connect(a, "mem"), 0);
  EXPECT_EQ(release(a), 0);
}

TEST_F(AsfCall, InitialiseChecksItsProtocolEntries) {
  struct Case {
    int32_t n;
    const char* name;
    int32_t code;
  } cases[] = {{0, "", ASFERR_BADPARAM}, {1, "socxyz", ASF_NOTCONFIG}, {1, "soctcp", 0}, {1, "ipcpip", 0}};
  for (const Case& k : cases) {
    asfproto p{};
    // The copy leaves out the terminator and relies on p having been zeroed.
    memcpy(p.name, k.name, strlen(k.name));
    asfctl c = make_ctl();
    asfreq r;
    asf_reqsize(ASF_INIT, &r);
    r.u.init.flags = ASF_INIT_GLOBAL;
    r.u.init.nproto = k.n;
    r.u.init.protos = &p;
    EXPECT_EQ(ASF_Call(&c, &r), k.code == 0 ? 0 : -1) << k.name;
    EXPECT_EQ(c.asfcode, k.code) << k.name;
  }
}

TEST_F(AsfCall, ReqsizeSizesAndUnknownType) {
  asfreq r;
  // The pattern tells the outcomes apart: an unknown type leaves 0xAB in place, while a known one
  // sets the type and clears the first body byte.
  memset(&r, 0xAB, sizeof r);
  EXPECT_EQ(asf_reqsize(18, &r), -1);
  EXPECT_EQ(r.u.raw[0], 0xAB);
  for (int t : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}) {
    memset(&r, 0xAB, sizeof r);
    EXPECT_EQ(asf_reqsize(t, &r), 0) << t;
    EXPECT_EQ(r.type, t);
    EXPECT_EQ(r.u.raw[0], 0) << t;
  }
}

}  // namespace
}  // namespace qvr::test

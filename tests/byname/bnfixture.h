// The by-name tests' world: the stand-in server with one database, a
// connection to it, statement texts as the statement routines take them,
// and a look at the connection's cursor records that makes none.
#pragma once

#include <string.h>

#include "runtime/sql/cursor.h"
#include "tests/conn/connfixture.h"

namespace qvr::test {

// A one-piece statement text.
struct Text {
  explicit Text(const char* s) : v{const_cast<char*>(s), nullptr} {}
  char* v[2];
  char** vec() { return v; }
};

class ByNameWorld : public ConnWorld {
 protected:
  void SetUp() override {
    ConnWorld::SetUp();
    make_db("bn");
    ASSERT_EQ(connect("bn@srv1", "c1"), 0) << ca()->sqlerrm;
  }

  // The record of a cursor or statement of the current connection, or null.
  static sqlcurs* listed(const char* name) {
    cursnode** head = sqcurlist(sqgetctx());
    for (cursnode* p = head != nullptr ? *head : nullptr; p != nullptr; p = p->next)
      if (p->curs.name != nullptr && strcmp(p->curs.name, name) == 0) return &p->curs;
    return nullptr;
  }
};

}  // namespace qvr::test

/* A shared object that looks like an authentication module but has no
   sqlauth entry; the tests use it to show that such a module refuses. */
__attribute__((visibility("default"))) int not_sqlauth(void) { return 1; }

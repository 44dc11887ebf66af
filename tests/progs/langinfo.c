/* An application linked with the four libraries the ordinary way: its own
   nl_langinfo calls must reach the C library, while qvrcfg's routine stays
   reachable under its own name.  Prints, one a line: nl_langinfo(CODESET),
   qvrcfg's date-order pattern, and the libqvr libraries loaded. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <langinfo.h>
#include <link.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include "qvrcfg.h"

/* One entry of each of the other libraries, so that the linker keeps all
   four as dependencies; only their addresses are taken. */
extern void byfill(void);
extern void xn_setextfunc(void);
extern void xn_ext_getenv(void);
static void (*volatile keep[])(void) = {byfill, xn_setextfunc, xn_ext_getenv};

static int show(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  const char* slash = strrchr(info->dlpi_name, '/');
  const char* base = slash ? slash + 1 : info->dlpi_name;
  if (strncmp(base, "libqvr", 6) == 0) printf("loaded %s\n", base);
  return 0;
}

int main(void) {
  setlocale(LC_ALL, "");
  printf("%s\n", nl_langinfo(CODESET));
  const char* order = QorvNlLanginfo(1);
  printf("%s\n", order ? order : "(null)");
  dl_iterate_phdr(show, NULL);
  for (size_t i = 0; i < sizeof keep / sizeof keep[0]; ++i)
    if (keep[i] == NULL) return 1;
  return 0;
}

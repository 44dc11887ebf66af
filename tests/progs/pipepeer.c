/* The local server program the pipe-driver tests start in place of
   qvrserv.exe. It reports its arguments and its open descriptors on
   standard output, then, by the server name it was given:
     "echo"  copies standard input to standard output until end of file;
     "quit"  exits at once;
     "eat"   reads and discards standard input until end of file. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char line[4096];
  int n = snprintf(line, sizeof line, "ARGC %d\n", argc);
  for (int i = 0; i < argc && n < (int)sizeof line; ++i) n += snprintf(line + n, sizeof line - n, "ARG %s\n", argv[i]);
  DIR* d = opendir("/proc/self/fd");
  if (n < (int)sizeof line) n += snprintf(line + n, sizeof line - n, "FDS");
  if (d != NULL) {
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
      if (e->d_name[0] == '.') continue;
      if (atoi(e->d_name) == dirfd(d)) continue;
      if (n < (int)sizeof line) n += snprintf(line + n, sizeof line - n, " %s", e->d_name);
    }
    closedir(d);
  }
  if (n < (int)sizeof line) n += snprintf(line + n, sizeof line - n, "\nEND\n");
  if (n > (int)sizeof line) n = sizeof line;
  if (write(1, line, (size_t)n) != n) return 1;
  const char* mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "quit") == 0) return 0;
  char buf[4096];
  ssize_t r;
  while ((r = read(0, buf, sizeof buf)) > 0) {
    if (strcmp(mode, "echo") == 0 && write(1, buf, (size_t)r) != r) return 1;
  }
  return 0;
}

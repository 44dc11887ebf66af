/* User emulation, temporary names and the version text. */
#ifndef QVR_QVRRUN_OSLIB_H
#define QVR_QVRRUN_OSLIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* The login name of the user the process runs as ("Quorvant" when it cannot
   be read). The text is the library's and lives to the end of the process. */
char* _sqgetuser(void);
char* __sqgetuser(void);
/* Makes tmpl (for example "/tmp/qvNNNXXXXX") the name of a file that does
   not exist: the 'N's become letters, the 'X's the process id, and the
   letters count on while the name is taken. Returns tmpl, or null when no
   free name is left. Only the name is made: create the file exclusively
   (O_CREAT|O_EXCL), as another process may take the name first. */
char* rmktemp(char* tmpl);
char* _rmktemp(char* tmpl);
/* The version option of a program: with count 2 and option "-V" or "-v",
   prints version and a line feed on standard output and ends the process
   with code 0. Otherwise returns 0. */
int sqprvers(int count, const char* option, const char* version);
int _sqprvers(int count, const char* option, const char* version);

#ifdef __cplusplus
}
#endif

#endif

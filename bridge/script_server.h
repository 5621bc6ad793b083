/* A scripted stand-in for the service on its own pipe, for the C tests of the library. */
#ifndef ZERV_SCRIPT_SERVER_H
#define ZERV_SCRIPT_SERVER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Gives the process a private /run on Linux (needs root; call before any thread starts).
 * Returns 1 when the service's pipe name may be used, 0 when the test has to be skipped. */
int scriptPrivateRoot(void);
/* Starts listening on the service's pipe: 0 on success. */
int scriptStart(void);
/* The JSON line (without line feed) answered to `cmd`; NULL closes without an answer.
 * Commands without a script are answered with {}. */
void scriptAnswer(const char* cmd, const char* line);
/* Every request line received so far, in order; give it back with free(). */
char* scriptRequests(void);
void scriptStop(void);

#ifdef __cplusplus
}
#endif

#endif

/* The library against the real service program: `korvid run` in a network namespace of its
 * own, listening on the service's socket in the test's private /run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "core/windows/cmd/dll/script_server.h"
#include "core/windows/cmd/dll/zerv.h"

static zervOnFn On;
static zervOffFn Off;
static zervTextFn Get, UpdState, Error;
static zervFreeFn Free;
static int failures;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: FAILED: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

/* A message of the service (or the engine behind it), not one the bridge makes up. */
static int fromService(const char* text) {
  return text[0] != '\0' && strncmp(text, "Служба veltrano ", strlen("Служба veltrano ")) != 0;
}

static pid_t startKorvid(void) {
  pid_t pid = fork();
  if (pid == 0) {
    /* Nothing the service does may reach the machine's own network. */
    if (unshare(CLONE_NEWNET) != 0) _exit(126);
    execl(KORVID_PATH, "korvid", "run", (char*)NULL);
    _exit(127);
  }
  return pid;
}

static int waitForSocket(void) {
  struct timespec tick = {0, 20 * 1000 * 1000};
  struct stat st;
  for (int i = 0; i < 500; ++i) {
    if (stat("/run/veltrano.sock", &st) == 0) return 1;
    nanosleep(&tick, NULL);
  }
  return 0;
}

int main(void) {
  if (!scriptPrivateRoot()) {
    printf("SKIPPED: needs root (a private /run and a network namespace for the service)\n");
    return 77;
  }
  void* lib = dlopen("libzerv.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "cannot load libzerv.so: %s\n", dlerror());
    return 1;
  }
  On = (zervOnFn)dlsym(lib, "zervOn");
  Off = (zervOffFn)dlsym(lib, "zervOff");
  Get = (zervTextFn)dlsym(lib, "zervGet");
  UpdState = (zervTextFn)dlsym(lib, "zervUpdState");
  Error = (zervTextFn)dlsym(lib, "zervError");
  Free = (zervFreeFn)dlsym(lib, "zervFree");
  if (!On || !Off || !Get || !UpdState || !Error || !Free) return 1;

  pid_t korvid = startKorvid();
  if (korvid < 0 || !waitForSocket()) {
    fprintf(stderr, "korvid run did not listen\n");
    if (korvid > 0) kill(korvid, SIGKILL);
    return 1;
  }

  CHECK(On("это не конфигурация", NULL, NULL) == -1);
  char* error = Error();
  printf("zervOn: \"%s\"\n", error);
  CHECK(fromService(error));
  Free(error);

  char* stats = Get();
  CHECK(stats[0] == '\0'); /* the tunnel is down */
  Free(stats);
  error = Error();
  printf("zervGet: slot \"%s\"\n", error);
  CHECK(fromService(error)); /* the last error or the engine's text, never cleared */
  Free(error);

  char* upd = UpdState();
  CHECK(upd[0] == '\0');
  Free(upd);
  Off();
  error = Error();
  CHECK(fromService(error));
  Free(error);

  kill(korvid, SIGTERM);
  int status = 0;
  waitpid(korvid, &status, 0);
  printf(failures ? "%d check(s) FAILED\n" : "all checks passed\n", failures);
  return failures ? 1 : 0;
}

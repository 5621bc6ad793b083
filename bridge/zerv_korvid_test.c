/* The library against the real service program: `korvid run` in a network namespace of its
 * own, listening on the service's socket in the test's private /run. */
#define _GNU_SOURCE
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bridge/script_server.h"
#include "bridge/zerv_loaded.h"

static ZervLib zerv;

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
  if (!zervLoad(&zerv)) return 1;

  pid_t korvid = startKorvid();
  if (korvid < 0 || !waitForSocket()) {
    fprintf(stderr, "korvid run did not listen\n");
    if (korvid > 0) kill(korvid, SIGKILL);
    return 1;
  }

  CHECK(zerv.on("это не конфигурация", NULL, NULL) == -1);
  char* error = zerv.error();
  printf("zervOn: \"%s\"\n", error);
  CHECK(fromService(error));
  zerv.free(error);

  char* stats = zerv.get();
  CHECK(stats[0] == '\0'); /* the tunnel is down */
  zerv.free(stats);
  error = zerv.error();
  printf("zervGet: slot \"%s\"\n", error);
  CHECK(fromService(error)); /* the last error or the engine's text, never cleared */
  zerv.free(error);

  char* upd = zerv.updateState();
  CHECK(upd[0] == '\0');
  zerv.free(upd);
  zerv.off();
  error = zerv.error();
  CHECK(fromService(error));
  zerv.free(error);

  kill(korvid, SIGTERM);
  int status = 0;
  waitpid(korvid, &status, 0);
  return checkResult();
}

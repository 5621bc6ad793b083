/* The library as the app sees it: loaded by name, called through its C exports only. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bridge/script_server.h"
#include "bridge/zerv_loaded.h"

#ifdef _WIN32
#include <windows.h>
/* Nobody installed the service in the test's Wine prefix. */
#define NO_SERVICE_MESSAGE "Служба veltrano не установлена. Установите приложение заново"
/* An installed service would be started by the first call and serve the pipe beside ours. */
static int serviceInstalled(void) {
  /* Only connect rights are needed; a manager that cannot be opened counts as no service. */
  SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
  if (!manager) return 0;
  SC_HANDLE service = OpenServiceW(manager, L"veltrano", SERVICE_QUERY_STATUS);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  /* The service handle is already closed here; only whether it was non-null is used. */
  return service != NULL;
}
#else
/* The private /run has no systemd in it. */
#define NO_SERVICE_MESSAGE "Служба veltrano недоступна. Перезагрузите компьютер"
static int serviceInstalled(void) {
  return 0;
}
#endif

/* Filled once by zervLoad in main before any call; every helper and every hammer thread calls
   through it. */
static ZervLib zerv;

/* Compares a returned text with `want` and gives it back. */
static int takeEquals(char* text, const char* want) {
  /* A null text fails the check but is still passed to zervFree, which ignores null. */
  int same = text != NULL && strcmp(text, want) == 0;
  if (!same) fprintf(stderr, "  got \"%s\", want \"%s\"\n", text ? text : "(null)", want);
  zerv.free(text);
  return same;
}

/* Runs before scriptStart, so nothing listens on the pipe: the error slot starts empty, a failed
   get fills it with the no-service text, and off leaves that text in place. */
static void withoutService(void) {
  CHECK(takeEquals(zerv.error(), ""));
  CHECK(takeEquals(zerv.get(), ""));
  CHECK(takeEquals(zerv.error(), NO_SERVICE_MESSAGE));
  CHECK(zerv.on("[interface]", NULL, NULL) == -1);
  CHECK(zerv.update() == -1);
  CHECK(takeEquals(zerv.updateState(), ""));
  zerv.off();
  CHECK(takeEquals(zerv.error(), NO_SERVICE_MESSAGE));
}

static void againstScriptedService(void) {
  scriptAnswer("up", "{\"error\":\"конфигурация: неверный ключ\"}");
  scriptAnswer("status", "{\"last\":\"нет рукопожатия\"}");
  scriptAnswer("update", "{\"error\":\"неизвестная команда\"}");
  scriptAnswer("upstate", "{\"upd\":\"get 0.5\"}");

  CHECK(zerv.on("bad", NULL, NULL) == -1);
  CHECK(takeEquals(zerv.error(), "конфигурация: неверный ключ"));
  CHECK(takeEquals(zerv.get(), ""));
  /* A status reply with no stats still yields empty text but copies its last field into the error
     slot. */
  CHECK(takeEquals(zerv.error(), "нет рукопожатия"));
  /* The scripted error for update gives 1, and the error slot keeps the text it had before. */
  CHECK(zerv.update() == 1);
  CHECK(takeEquals(zerv.error(), "нет рукопожатия"));
  CHECK(takeEquals(zerv.updateState(), "get 0.5"));

  scriptAnswer("up", "{}");
  scriptAnswer("status", "{\"stats\":\"rx=1\\ntx=2\",\"last\":\"старое\"}");
  /* A successful on empties the error slot, and a status reply with stats returns them and leaves
     the slot empty even though it also carries a last field. */
  CHECK(zerv.on("good", "51820,443", "{\"hint\":\"fb\"}") == 0);
  CHECK(takeEquals(zerv.error(), ""));
  CHECK(takeEquals(zerv.get(), "rx=1\ntx=2"));
  CHECK(takeEquals(zerv.error(), ""));
  zerv.off();

  scriptAnswer("status", NULL); /* hangs up without answering */
  CHECK(takeEquals(zerv.get(), ""));
  CHECK(takeEquals(zerv.error(),
                   "Служба veltrano не отвечает. Перезагрузите компьютер, если не поможет, "
                   "переустановите приложение"));
  zerv.free(NULL);

  /* The log holds every request sent so far, so each one is found by searching for it with its
     trailing line feed rather than by position. */
  char* requests = scriptRequests();
  CHECK(strstr(requests, "{\"cmd\":\"up\",\"conf\":\"bad\"}\n") != NULL); /* null texts: no keys */
  CHECK(strstr(requests,
               "{\"cmd\":\"up\",\"conf\":\"good\",\"ports\":\"51820,443\",\"fb\":\"{\\\"hint\\\":"
               "\\\"fb\\\"}\"}\n") != NULL);
  CHECK(strstr(requests, "{\"cmd\":\"down\"}\n") != NULL);
  free(requests);
}

/* 8 threads times 150 rounds gives 1200 calls; with (id + i) % 3, thread 0 starts at get, thread 1
   at on and thread 2 at an error read, so all three kinds overlap. */
enum { kThreads = 8, kRounds = 150 };
static const char* const kSlotTexts[] = {"конфигурация: неверный ключ", "нет рукопожатия"};

static void* hammer(void* arg) {
  intptr_t id = (intptr_t)arg;
  for (int i = 0; i < kRounds; ++i) {
    switch ((id + i) % 3) {
      case 0:
        CHECK(takeEquals(zerv.get(), ""));
        break;
      case 1:
        CHECK(zerv.on("bad", "", NULL) == -1);
        break;
      default: {
        char* slot = zerv.error();
        /* Both get and on overwrite the slot with one of the two scripted texts, so every read
           must match one of them whole. */
        CHECK(strcmp(slot, kSlotTexts[0]) == 0 || strcmp(slot, kSlotTexts[1]) == 0);
        zerv.free(slot);
      }
    }
  }
  return NULL;
}

/* The slot always holds one whole message while threads overwrite and read it. */
static void concurrentCalls(void) {
  scriptAnswer("up", "{\"error\":\"конфигурация: неверный ключ\"}");
  scriptAnswer("status", "{\"last\":\"нет рукопожатия\"}");
  /* Fills the slot before the threads start, so even the first error read already finds a scripted
     text. */
  CHECK(zerv.on("bad", NULL, NULL) == -1);
  pthread_t threads[kThreads];
  /* The thread index travels in the pointer argument itself, so no storage per thread is needed. */
  for (intptr_t i = 0; i < kThreads; ++i) pthread_create(&threads[i], NULL, hammer, (void*)i);
  for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
}

int main(void) {
  if (!scriptPrivateRoot()) {
    printf("SKIPPED: needs root (a private /run for the service's socket)\n");
    return 77;
  }
  if (serviceInstalled()) {
    printf(
        "SKIPPED: the service veltrano is installed here; this test needs a prefix without it\n");
    return 0;
  }
  /* Loading comes after both skip checks, so a skipped run never needs the library. */
  if (!zervLoad(&zerv)) return 1;
  withoutService();
  /* withoutService has to run before this point; from here on the scripted server answers every
     call. */
  if (scriptStart() != 0) {
    fprintf(stderr, "cannot listen on the service's pipe\n");
    return 1;
  }
  againstScriptedService();
  concurrentCalls();
  scriptStop();
  return checkResult();
}

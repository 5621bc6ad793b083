/* One call of the library as the app makes it, for scenarios with the real service:
 *   zerv_probe answers        zervGet reaches the service (starting it if needed)
 *   zerv_probe not-installed  zervGet finds no service and says it is not installed */
#include <stdio.h>
#include <string.h>

#include "bridge/zerv.h"

static const char* const kBridgeMessages[] = {
    "Служба veltrano недоступна. Перезагрузите компьютер",
    "Служба veltrano не установлена. Установите приложение заново",
    "Служба veltrano остановлена. Перезагрузите компьютер",
    "Служба veltrano не запускается. Перезагрузите компьютер",
    "Служба veltrano не отвечает. Перезагрузите компьютер, если не поможет, переустановите "
    "приложение",
};

static int isBridgeMessage(const char* text) {
  for (size_t i = 0; i < sizeof kBridgeMessages / sizeof *kBridgeMessages; ++i) {
    if (strcmp(text, kBridgeMessages[i]) == 0) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* want = argc > 1 ? argv[1] : "";
  char* stats = zervGet();
  char* error = zervError();
  printf("zervGet: \"%s\"\nzervError: \"%s\"\n", stats, error);
  int ok = 0;
  if (strcmp(want, "answers") == 0) {
    ok = !isBridgeMessage(error);
  } else if (strcmp(want, "not-installed") == 0) {
    ok = stats[0] == '\0' && strcmp(error, kBridgeMessages[1]) == 0;
  } else {
    fprintf(stderr, "usage: zerv_probe answers | not-installed\n");
  }
  zervFree(stats);
  zervFree(error);
  return ok ? 0 : 1;
}

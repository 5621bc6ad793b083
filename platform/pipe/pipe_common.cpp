/*
 * Builds the errors shared by both pipe backends. Only the time-out and name-taken errors carry a
 * code that callers can test for.
 */
#include "platform/pipe/pipe_common.h"

namespace platform {

base::Error pipeTimeout() {
  return base::Error("канал службы: время ожидания истекло", base::kErrTimeout);
}

base::Error noHandle() {
  return base::Error("канал службы: нет дескриптора");
}

base::Error notSystemOwned() {
  return base::Error("канал службы занят другим процессом");
}

base::Error nameTaken() {
  return base::Error("канал службы уже открыт другим процессом", base::kErrAccessDenied);
}

}  // namespace platform

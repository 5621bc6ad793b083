#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace base {

Error systemError(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return Error(msg, code == ENOENT ? kErrFileNotFound : code);
}

Error lastSystemError() {
  return systemError(errno);
}

}  // namespace base

/*
 * Finds the first nonzero system number along an error's causes, and builds wrapped errors whose
 * text prefixes the cause's.
 */
#include "base/error.h"

namespace base {

int Error::code() const {
  for (const Error* e = this; e; e = e->cause_.get()) {
    if (e->code_ != 0) return e->code_;
  }
  return 0;
}

Error wrap(std::string_view prefix, Error cause) {
  Error e(std::string(prefix) + ": " + cause.text());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace base

// The C boundary: inputs copied in, fresh malloc'd copies out, nothing thrown across.
#include <cstdlib>
#include <cstring>

#include "bridge/bridge.h"
#include "bridge/zerv.h"

namespace {

// Handed out when even one byte cannot be allocated; zervFree knows not to free it.
char gEmpty[1] = {0};

std::string in(const char* text) {
  return text ? std::string(text) : std::string();
}

char* out(const std::string& text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (!p) return gEmpty;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

// Runs `f`; anything escaping becomes `fallback` with the no-answer message in the slot.
template <class F, class R>
R guarded(F f, R fallback) {
  try {
    return f();
  } catch (...) {
    try {
      bridge::processBridge().setError(bridge::kMsgNoAnswer);
    } catch (...) {
    }
    return fallback;
  }
}

}  // namespace

extern "C" {

ZERV_API int32_t zervOn(const char* conf, const char* ports, const char* fb) {
  return guarded([&] { return bridge::processBridge().on(in(conf), in(ports), in(fb)); }, -1);
}

ZERV_API void zervOff(void) {
  guarded(
      [] {
        bridge::processBridge().off();
        return 0;
      },
      0);
}

ZERV_API char* zervGet(void) {
  return guarded([] { return out(bridge::processBridge().get()); }, gEmpty);
}

ZERV_API int32_t zervUpdate(void) {
  return guarded([] { return bridge::processBridge().update(); }, -1);
}

ZERV_API char* zervUpdState(void) {
  return guarded([] { return out(bridge::processBridge().updateState()); }, gEmpty);
}

ZERV_API char* zervError(void) {
  return guarded([] { return out(bridge::processBridge().error()); }, gEmpty);
}

ZERV_API void zervFree(char* p) {
  if (p != gEmpty) std::free(p);
}

}  // extern "C"

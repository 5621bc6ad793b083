// Any content of state.json decodes without a fault, and what it decodes to survives a save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  service::State state = service::decodeState(text);
  service::State again = service::decodeState(service::encodeState(state));
  if (!(again == state)) std::abort();
  return 0;
}

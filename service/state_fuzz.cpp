// Any content of state.json decodes without a fault, and what it decodes to survives a save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  korvid::State state = korvid::decodeState(text);
  korvid::State again = korvid::decodeState(korvid::encodeState(state));
  if (!(again == state)) std::abort();
  return 0;
}

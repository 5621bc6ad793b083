// What lwIP asks of the platform without an OS layer: the time, random numbers, a failed
// invariant.
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>

#include "base/log.h"
#include "lwip/arch.h"
#include "lwip/sys.h"

extern "C" {

u32_t sys_now(void) {
  using namespace std::chrono;
  return static_cast<u32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t veltrano_lwip_rand(void) {
  static std::random_device source;
  return source();
}

void veltrano_lwip_assert(const char* message, const char* file, int line) {
  base::log(std::string("lwIP: ") + message + " (" + file + ":" + std::to_string(line) + ")");
  std::abort();
}
}

/* lwIP's view of the compiler and the platform: the C library's types, our random numbers. */
#ifndef VELTRANO_LWIP_ARCH_CC_H
#define VELTRANO_LWIP_ARCH_CC_H

#include <stdint.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Initial sequence numbers and local ports: unpredictable, from the system's generator. */
uint32_t veltrano_lwip_rand(void);
/* An invariant of lwIP broke: log it and end the process. */
void veltrano_lwip_assert(const char* message, const char* file, int line);
#ifdef __cplusplus
}
#endif

#define LWIP_RAND() veltrano_lwip_rand()
#define LWIP_PLATFORM_ASSERT(x) veltrano_lwip_assert((x), __FILE__, __LINE__)
#define LWIP_PLATFORM_DIAG(x) \
  do {                        \
  } while (0)

#endif

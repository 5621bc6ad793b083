/* zerv: the app's door to the veltrano service. Every function may be called from any thread.
 * Texts going in are NUL-terminated UTF-8 and stay the caller's; a null pointer reads as an
 * empty text. Every text coming out is a fresh copy, never null, and must be given back with
 * zervFree exactly once. */
#ifndef ZERV_H
#define ZERV_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ZERV_BUILDING)
#define ZERV_API __declspec(dllexport)
#else
#define ZERV_API __declspec(dllimport)
#endif
#else
#define ZERV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Connects: 0 on success (the error text is emptied), -1 on failure (see zervError). */
ZERV_API int32_t zervOn(const char* conf, const char* ports, const char* fb);
/* Disconnects; a failure only sets the error text. */
ZERV_API void zervOff(void);
/* The tunnel's statistics text; empty when it is down or the service cannot be reached. */
ZERV_API char* zervGet(void);
/* Starts the update: 0 started or running, 1 the service does not know the command, -1 failed. */
ZERV_API int32_t zervUpdate(void);
/* The update status text; empty when there is none or the service cannot be reached. */
ZERV_API char* zervUpdState(void);
/* The last error message for the user. */
ZERV_API char* zervError(void);
/* Gives back a text returned by this library; null is ignored. */
ZERV_API void zervFree(char* p);

/* The same functions as pointer types, for callers that load the library by name. */
typedef int32_t (*zervOnFn)(const char*, const char*, const char*);
typedef void (*zervOffFn)(void);
typedef char* (*zervTextFn)(void);
typedef int32_t (*zervUpdateFn)(void);
typedef void (*zervFreeFn)(char*);

#ifdef __cplusplus
}
#endif

#endif /* ZERV_H */

/*
 * Opens the zerv library by file name through LoadLibraryA or dlopen and looks up its seven
 * exports into a ZervLib. It also keeps the shared tally of failed checks, which the CHECK macro
 * raises and checkResult turns into the exit status.
 */
#include "bridge/zerv_loaded.h"

#ifdef _WIN32
#include <windows.h>
#define LIBRARY_NAME "zerv.dll"
static void* openLibrary(void) {
  void* lib = (void*)LoadLibraryA(LIBRARY_NAME);
  if (!lib) fprintf(stderr, "cannot load %s: error %lu\n", LIBRARY_NAME, GetLastError());
  return lib;
}
static void* symbol(void* lib, const char* name) {
  return (void*)GetProcAddress((HMODULE)lib, name);
}
#else
#include <dlfcn.h>
#define LIBRARY_NAME "libzerv.so"
static void* openLibrary(void) {
  /* RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails here
     rather than on its first call. */
  void* lib = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  if (!lib) fprintf(stderr, "cannot load %s: %s\n", LIBRARY_NAME, dlerror());
  return lib;
}
static void* symbol(void* lib, const char* name) {
  return dlsym(lib, name);
}
#endif

_Atomic int checkFailures;

int zervLoad(ZervLib* z) {
  void* lib = openLibrary();
  if (!lib) return 0;
  z->on = (zervOnFn)symbol(lib, "zervOn");
  z->off = (zervOffFn)symbol(lib, "zervOff");
  z->get = (zervTextFn)symbol(lib, "zervGet");
  z->update = (zervUpdateFn)symbol(lib, "zervUpdate");
  z->updateState = (zervTextFn)symbol(lib, "zervUpdState");
  z->error = (zervTextFn)symbol(lib, "zervError");
  z->free = (zervFreeFn)symbol(lib, "zervFree");
  /* The library handle is never closed, which keeps these pointers valid for the life of the
     process. */
  if (z->on && z->off && z->get && z->update && z->updateState && z->error && z->free) return 1;
  fprintf(stderr, "%s lacks one of its seven exports\n", LIBRARY_NAME);
  return 0;
}

int checkResult(void) {
  printf(checkFailures ? "%d check(s) FAILED\n" : "all checks passed\n", checkFailures);
  return checkFailures ? 1 : 0;
}

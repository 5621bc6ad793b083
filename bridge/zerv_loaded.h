/* For the C tests: the library as the app sees it, loaded by its file name and reached through
 * its seven exports only, and a tally of failed checks. */
#ifndef ZERV_LOADED_H
#define ZERV_LOADED_H

#include <stdio.h>

#include "bridge/zerv.h"

typedef struct ZervLib {
  zervOnFn on;
  zervOffFn off;
  zervTextFn get;
  zervUpdateFn update;
  zervTextFn updateState;
  zervTextFn error;
  zervFreeFn free;
} ZervLib;

/* Fills `lib` from zerv.dll / libzerv.so: 1 on success, 0 (saying why on standard error) when the
 * library or one of its exports is missing. */
int zervLoad(ZervLib* lib);

/* Checks may fail on several threads at once. */
extern _Atomic int checkFailures;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: FAILED: %s\n", __FILE__, __LINE__, #cond); \
      ++checkFailures;                                                   \
    }                                                                    \
  } while (0)

/* Reports the tally; the program's exit code. */
int checkResult(void);

#endif

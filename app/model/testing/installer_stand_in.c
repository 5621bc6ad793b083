/* A stand-in installer for the tests of starting one: writes its arguments, one a line, into the
   file named by VELTRANO_STAND_IN_ARGS, and exits. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* path = getenv("VELTRANO_STAND_IN_ARGS");
  FILE* out = path ? fopen(path, "w") : NULL;
  if (!out) return 1;
  for (int i = 1; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
  return fclose(out) == 0 ? 0 : 1;
}

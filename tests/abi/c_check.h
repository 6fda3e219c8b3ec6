/* The C hosts' one assertion: a failed check is reported with its place and counted, and the host goes
 * on, so that one run shows every check that fails; main fails when any did. */
#pragma once

#include <stdio.h>

static int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

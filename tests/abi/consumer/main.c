/*
 * Allocates one picture through the library and exits 0 if its layout fits.
 */
#include <stdio.h>

#include "vexlo.h"

int main(void) {
  VFrameData* p = AllocVFrameData(16, 16, VexloPixelRGB32);
  /* 16 pixels of 4 bytes make 64. */
  const int ok = p != NULL && p->linesize[0] == 64;
  FreeVFrameData(p);
  puts(ok ? "installed library works" : "installed library failed");
  return ok ? 0 : 1;
}

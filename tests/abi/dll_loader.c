/* A Windows host that does not link the import library: it loads vexlo.dll with LoadLibrary and finds
 * each export with GetProcAddress, by its plain name and by its ordinal, which must give the same
 * address, and the __stdcall decoration must not be part of the exported names. It then makes and
 * uses an object through pointers found both ways. Exits 0 when all hold. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "c_check.h"
#include "vexlo.h"

static const struct {
  const char* name;
  const char* decorated;
  WORD ordinal;
} kExports[] = {
    {"CreateEncoder", "CreateEncoder@4", 10},
    {"FreeEncoder", "FreeEncoder@4", 20},
    {"CreateEncoderUtility", "CreateEncoderUtility@0", 30},
    {"FreeEncoderUtility", "FreeEncoderUtility@4", 40},
    {"CreateColorSpaceConverter", "CreateColorSpaceConverter@0", 50},
    {"FreeColorSpaceConverter", "FreeColorSpaceConverter@4", 60},
    {"CreateDecoder", "CreateDecoder@4", 70},
    {"FreeDecoder", "FreeDecoder@4", 80},
    {"AllocVFrameData", "AllocVFrameData@12", 90},
    {"FreeVFrameData", "FreeVFrameData@4", 100},
    {"FillVFrameData", "FillVFrameData@20", 110},
    {"CopyVFrameData", "CopyVFrameData@20", 120},
    {"CreateAudioResample", "CreateAudioResample@0", 130},
    {"FreeAudioResample", "FreeAudioResample@4", 140},
};

typedef ColorSpaceConverter*(__stdcall* CreateConverterFn)(void);
typedef void(__stdcall* FreeConverterFn)(ColorSpaceConverter*);
typedef Decoder*(__stdcall* CreateDecoderFn)(const char*);
typedef void(__stdcall* FreeDecoderFn)(Decoder*);

int main(void) {
  HMODULE dll = LoadLibraryA("vexlo.dll");
  CHECK(dll != NULL);
  if (dll == NULL) return 1;
  size_t i;
  for (i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
    FARPROC by_name = GetProcAddress(dll, kExports[i].name);
    FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(kExports[i].ordinal));
    CHECK(by_name != NULL);
    CHECK(by_name == by_ordinal);
    CHECK(GetProcAddress(dll, kExports[i].decorated) == NULL);
    if (by_name == NULL || by_name != by_ordinal) fprintf(stderr, "  export %s\n", kExports[i].name);
  }
  /* Ordinals between the fourteen name nothing. */
  CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(15)) == NULL);
  CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(141)) == NULL);

  /* An object made through a pointer found by ordinal, used through the C view, freed through one found
   * by name. */
  {
    CreateConverterFn create = (CreateConverterFn)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(50));
    FreeConverterFn destroy = (FreeConverterFn)(void (*)(void))GetProcAddress(dll, "FreeColorSpaceConverter");
    CHECK(create != NULL && destroy != NULL);
    if (create != NULL && destroy != NULL) {
      ColorSpaceConverter* c = create();
      CHECK(c != NULL);
      if (c != NULL) {
        CHECK(c->vtbl->Init(c, 4, 2, VexloPixelI420, VexloPixelBGR24));
        CHECK(c->vtbl->GetOutputSize(c) == 4 * 2 * 3);
        destroy(c);
      }
    }
  }
  {
    CreateDecoderFn create = (CreateDecoderFn)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(70));
    FreeDecoderFn destroy = (FreeDecoderFn)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(80));
    CHECK(create != NULL && destroy != NULL);
    if (create != NULL && destroy != NULL) {
      Decoder* d = create("no-such-file.mp4");
      CHECK(d != NULL);
      if (d != NULL) {
        CHECK(d->vtbl->Open(d) == VexloFileOpenError);
        CHECK(d->vtbl->GetState(d) == VexloStopped);
        destroy(d);
      }
    }
  }
  FreeLibrary(dll);
  if (failures == 0) printf("vexlo.dll: fourteen exports by name and ordinal\n");
  return failures == 0 ? 0 : 1;
}

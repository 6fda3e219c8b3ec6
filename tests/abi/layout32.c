/* The records exactly as a 32-bit host lays them out. Compiled with -m32; a wrong layout fails to build. */
#include "vexlo.h"

#ifdef __cplusplus
#define CHECK(cond) static_assert(cond, #cond)
using namespace vexlo;
#else
/* C spells the assertion differently from C++, so either compiler can check the same list; the
   failed condition itself becomes the message. */
#define CHECK(cond) _Static_assert(cond, #cond)
#endif

/* Stops a build without 32-bit pointers here, since the offsets below count each pointer as 4
   bytes. */
CHECK(sizeof(void*) == 4);

CHECK(sizeof(VFrameData) == 32);
CHECK(offsetof(VFrameData, data) == 0);
/* Four plane pointers of 4 bytes each come first, 4 * 4 = 16. */
CHECK(offsetof(VFrameData, linesize) == 16);

CHECK(sizeof(DecodeParams) == 24);
CHECK(offsetof(DecodeParams, decodeVideo) == 0);
CHECK(offsetof(DecodeParams, decodeAudio) == 1);
CHECK(offsetof(DecodeParams, reserved) == 2);
CHECK(offsetof(DecodeParams, pixelType) == 4);
CHECK(offsetof(DecodeParams, infoCallback) == 8);
CHECK(offsetof(DecodeParams, videoCallback) == 12);
CHECK(offsetof(DecodeParams, audioCallback) == 16);
/* The last of four 4-byte callback pointers, so the record ends at 20 + 4 = 24. */
CHECK(offsetof(DecodeParams, endCallback) == 20);

CHECK(sizeof(MediaInfo) == 1608);
CHECK(offsetof(MediaInfo, hasMedia) == 0);
CHECK(offsetof(MediaInfo, formatName) == 1);
CHECK(offsetof(MediaInfo, duration) == 40);
CHECK(offsetof(MediaInfo, bitRate) == 48);
CHECK(offsetof(MediaInfo, seekable) == 52);
CHECK(offsetof(MediaInfo, hasVideo) == 53);
CHECK(offsetof(MediaInfo, pixelType) == 54);
CHECK(offsetof(MediaInfo, videoCount) == 56);
CHECK(offsetof(MediaInfo, video) == 64);
/* Sixteen entries of 56 bytes from offset 64 end at 960, exactly where hasAudio starts. */
CHECK(offsetof(MediaInfo, video) + 56 * 16 == 960);
CHECK(offsetof(MediaInfo, hasAudio) == 960);
CHECK(offsetof(MediaInfo, audioCount) == 964);
CHECK(offsetof(MediaInfo, audio) == 968);
/* 968 + 640 = 1608, the whole record, so no padding follows the last entry. */
CHECK(offsetof(MediaInfo, audio) + 40 * 16 == 1608);
CHECK(sizeof(MediaVideoEntry) == 56);
CHECK(offsetof(MediaVideoEntry, frameRate) == 48);
CHECK(sizeof(MediaAudioEntry) == 40);
CHECK(offsetof(MediaAudioEntry, channels) == 36);

#if defined(_WIN32)
CHECK(sizeof(HostWindowHandle) == 4);
#else
CHECK(sizeof(HostWindow) == 4);
#endif

/*
 * vexlo.h - the public boundary of the Vexlo media library.
 *
 * Self-contained: no FFmpeg or system media header is needed to use it, from C (C99 or later) or C++.
 *
 * A host creates objects through the Create... exports, calls their operations and hands each object back
 * to the matching Free... export. Every interface is a table of operations whose slot order is part of the
 * boundary; C hosts reach the same slots through the ...Vtbl structures below. No interface has a virtual
 * destructor: an object is destroyed only by its Free... export.
 *
 * In C++ every name lives in namespace vexlo (the exports keep C linkage). In C the type names are global
 * and the constants carry a "Vexlo" prefix (VexloOk, VexloFileOpenError, VexloStopped, ...).
 */
#ifndef VEXLO_H
#define VEXLO_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Exports and interface operations use the platform's object-calling convention: on 32-bit Windows the
 * interfaces are COM-like and their slots are __stdcall, so that the C view can call them. */
#if defined(_WIN32) && !defined(_WIN64)
#define VEXLO_CALL __stdcall
#else
#define VEXLO_CALL
#endif

#if defined(_WIN32)
#if defined(VEXLO_BUILDING)
#define VEXLO_API __declspec(dllexport)
#elif defined(VEXLO_STATIC) /* linked into the program itself, as the library's own tests do */
#define VEXLO_API
#else
#define VEXLO_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VEXLO_API __attribute__((visibility("default")))
#else
#define VEXLO_API
#endif

#if defined(_WIN32)
/* The window type of <windows.h> (HWND, with STRICT, as MinGW-w64 and the Windows SDK define it),
 * declared here so that this header needs no system header. */
struct HWND__;
#endif

#ifdef __cplusplus
#define VEXLO_CONST(name) name
namespace vexlo {
#else
#define VEXLO_CONST(name) Vexlo##name
#endif

/* ---------------------------------------------------------------------------------------------------------
 * Result codes. 0 is success; 1 to 18 have fixed texts (ResultMessage); 19 to 24 are the Decoder's own. */
typedef int32_t ResultCode;

enum {
  VEXLO_CONST(Ok) = 0,
  VEXLO_CONST(CodecGenericError) = 1,
  VEXLO_CONST(FormatNotSupported) = 2,
  VEXLO_CONST(NoVideoStream) = 3,
  VEXLO_CONST(CodecUnsupported) = 4,
  VEXLO_CONST(VideoEndReached) = 5,
  VEXLO_CONST(FrameActionError) = 6,
  VEXLO_CONST(DecoderGenericError) = 7,
  VEXLO_CONST(EncoderGenericError) = 8,
  VEXLO_CONST(FrameBufferEmpty) = 9,
  VEXLO_CONST(MemoryError) = 10,
  VEXLO_CONST(NotInitialized) = 11,
  VEXLO_CONST(GenericError) = 12,
  VEXLO_CONST(FileOpenError) = 13,
  VEXLO_CONST(IncorrectArguments) = 14,
  VEXLO_CONST(AlreadyInitialized) = 15,
  VEXLO_CONST(FileWriteError) = 16,
  VEXLO_CONST(NoMediaStream) = 17,
  VEXLO_CONST(NoFrame) = 18,
  VEXLO_CONST(InfoRefused) = 19,      /* the InfoCallback answered false */
  VEXLO_CONST(DeliveryRefused) = 20,  /* a picture or sound callback answered false during a run */
  VEXLO_CONST(EndRefused) = 22,       /* the EndCallback answered false */
  VEXLO_CONST(ConversionFailed) = 23, /* never reaches a host */
  VEXLO_CONST(SeekFailed) = 24
};

static inline bool IsOk(ResultCode code) { return code == 0; }
static inline bool IsError(ResultCode code) { return code != 0; }

/* The fixed text of codes 0 to 18. Any other code, the Decoder's 19 to 24 included, has no text and
 * gives a null pointer. */
static inline const char* ResultMessage(ResultCode code) {
  /* Four texts a row, in code order. */
  /* clang-format off */
  static const char* const kTexts[19] = {
      "Ok",                    "Codec generic error",   "Format is not supported", "No video stream found",
      "Codec unsupported",     "Video end reached",     "Frame action error",      "Decoder generic error",
      "Encoder generic error", "Frame buffer is empty", "Memory error",            "Not initialized",
      "Generic error",         "File open error",       "Incorrect arguments",     "Already initialized",
      "File write error",      "No media stream found", "No frame"};
  /* clang-format on */
  return (code >= 0 && code <= 18) ? kTexts[code] : NULL;
}

/* ---------------------------------------------------------------------------------------------------------
 * Pixel layouts of pictures at the boundary. Packed RGB pictures (2 and 3) are bottom-up: the first row in
 * memory is the bottom row of the image. Code 4 keeps V in plane 1 and U in plane 2. */
typedef int32_t PixelTypeCode;

enum {
  VEXLO_CONST(PixelYUY2) = 1,  /* packed YUV 4:2:2, bytes Y0 U Y1 V */
  VEXLO_CONST(PixelBGR24) = 2, /* packed 24-bit, bytes B G R */
  VEXLO_CONST(PixelRGB32) = 3, /* packed 32-bit, bytes B G R A on little-endian machines */
  VEXLO_CONST(PixelYV12) = 4,  /* planar 4:2:0, Y then V then U */
  VEXLO_CONST(PixelI420) = 5   /* planar 4:2:0, Y then U then V */
};

/* A picture: four plane pointers, then four line sizes in bytes. Plane 3 is never used. Records that the
 * library makes may keep more behind these fields. */
typedef struct VFrameData {
  uint8_t* data[4];
  int32_t linesize[4];
} VFrameData;

/* ---------------------------------------------------------------------------------------------------------
 * Decoding. */
typedef int32_t DecoderState;

enum {
  VEXLO_CONST(Decoding) = 1, /* a Decode run is going */
  VEXLO_CONST(Stopped) = 2,  /* nothing is going */
  VEXLO_CONST(Paused) = 3,   /* a run or a playback is paused */
  VEXLO_CONST(Playing) = 4   /* a playback was started */
};

struct MediaInfo;

/* Callbacks answer false to refuse; the pointers they are given are valid only during the call. A
 * picture or sound callback that refuses during Decode ends the run there: nothing more is delivered,
 * the EndCallback is still called, and Decode answers DeliveryRefused. */
typedef bool (*InfoCallback)(struct MediaInfo* info);
typedef bool (*VideoCallback)(double start_seconds, double end_seconds, VFrameData* picture);
typedef bool (*AudioCallback)(double start_seconds, double end_seconds, uint8_t* samples, int32_t bytes);
typedef bool (*EndCallback)(void);

/* Copied whole by Decoder::SetDecodeParams. 24 bytes in a 32-bit build. */
typedef struct DecodeParams {
  uint8_t decodeVideo; /* 0: the container discards the video stream's packets */
  uint8_t decodeAudio; /* 0: the sound stream is not opened at all (it cannot make Open fail) */
  uint8_t reserved[2];
  PixelTypeCode pixelType; /* layout of the pictures handed out, 1 to 5 */
  InfoCallback infoCallback;
  VideoCallback videoCallback;
  AudioCallback audioCallback;
  EndCallback endCallback;
} DecodeParams;

typedef struct MediaVideoEntry {
  char codecName[32];
  int32_t width;
  int32_t height;
  int32_t aspectNum; /* display aspect ratio */
  int32_t aspectDen;
  double frameRate;
} MediaVideoEntry;

/* Codec names are the codecs' own, as ffprobe prints them ("h264", "av1", "dts"). */
typedef struct MediaAudioEntry {
  char codecName[32];
  int32_t sampleRate; /* sound is delivered at this rate, whatever rate later parts of the stream have */
  int32_t channels;   /* as the container describes the stream; sound is delivered as stereo, or mono for
                         a mono stream, more channels mixed down (centre and surrounds at -3 dB, no LFE) */
} MediaAudioEntry;

enum { VEXLO_CONST(MaxStreamsPerKind) = 16 };

/* What an opened file holds: 1608 bytes, the same in every build (it holds no pointer). */
typedef struct MediaInfo {
  uint8_t hasMedia;
  char formatName[39];
  double duration; /* seconds, whole milliseconds */
  int32_t bitRate;
  uint8_t seekable;
  uint8_t hasVideo;
  uint8_t pixelType;
  uint8_t reserved1;
  int32_t videoCount;
  int32_t reserved2;
  MediaVideoEntry video[16]; /* every video stream, cover pictures too; a cover picture is decoded only in
                                a file without sound or other pictures (another video stream is
                                decoded in its place when selected); pictures of another size than
                                the entry's are delivered scaled to the entry's size */
  uint8_t hasAudio;
  uint8_t reserved3[3];
  int32_t audioCount;
  MediaAudioEntry audio[16];
} MediaInfo;

/* ---------------------------------------------------------------------------------------------------------
 * The host window, which receives message 1026 with both parameters 0 when playback runs out of pictures.
 * On Windows it is the host's own window (an HWND): the message is sent to it (SendMessage), so its window
 * procedure handles it on the window's thread, and DirectSound follows that window's focus.
 * Linux has no window handles: there the handle points at a record that begins with a message procedure,
 * which the library calls synchronously on the playback thread; a host may keep its own state behind the
 * procedure field. */
#if defined(_WIN32)
typedef struct HWND__* HostWindowHandle;
#else
typedef struct HostWindow HostWindow;
typedef intptr_t (*HostWindowProc)(HostWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
struct HostWindow {
  HostWindowProc windowProc;
};
typedef HostWindow* HostWindowHandle;
#endif

enum { VEXLO_CONST(PlaybackEndMessage) = 1026 }; /* WM_USER + 2 */

/* The slots in their order, numbered as hosts count them. */
/* clang-format off */
#ifdef __cplusplus
#define VEXLO_SLOT(ret, name, ...) virtual ret VEXLO_CALL name(__VA_ARGS__) = 0
#define VEXLO_SLOT0(ret, name) virtual ret VEXLO_CALL name() = 0
#define VEXLO_INTERFACE_BEGIN(Name) class Name { public:
#define VEXLO_INTERFACE_END(Name) \
 protected:                       \
  ~Name() = default;              \
  }
#else
#define VEXLO_SLOT(ret, name, ...) ret(VEXLO_CALL* name)(VEXLO_SELF, __VA_ARGS__)
#define VEXLO_SLOT0(ret, name) ret(VEXLO_CALL* name)(VEXLO_SELF)
#define VEXLO_INTERFACE_BEGIN(Name) \
  typedef struct Name {             \
    const struct Name##Vtbl* vtbl;  \
  } Name;                           \
  struct Name##Vtbl {
#define VEXLO_INTERFACE_END(Name) }
#endif

/* ---------------------------------------------------------------------------------------------------------
 * Decoder: one media file for the object's whole life. 17 slots. SetOption reads numbers with '.' whatever
 * the process's locale; "threads" above 16, FFmpeg's own automatic maximum, counts as 16 (0: automatic). */
#define VEXLO_SELF Decoder* self
VEXLO_INTERFACE_BEGIN(Decoder)
  VEXLO_SLOT(ResultCode, SetDecodeParams, DecodeParams* params);        /* 0 */
  VEXLO_SLOT0(ResultCode, Open);                                         /* 1 */
  VEXLO_SLOT0(ResultCode, Close);                                        /* 2 */
  VEXLO_SLOT(ResultCode, SetTimeRange, double start_s, double end_s);    /* 3 */
  VEXLO_SLOT(ResultCode, SetOption, const char* name, const char* value);/* 4 */
  VEXLO_SLOT(ResultCode, GetMediaInfo, MediaInfo* info);                 /* 5 */
  VEXLO_SLOT(bool, SelectVideoStream, int32_t number);                   /* 6 */
  VEXLO_SLOT(bool, SelectAudioStream, int32_t number);                   /* 7 */
  VEXLO_SLOT0(ResultCode, Decode);                                       /* 8 */
  VEXLO_SLOT0(ResultCode, Pause);                                        /* 9 */
  VEXLO_SLOT0(ResultCode, Stop);                                         /* 10 */
  VEXLO_SLOT(ResultCode, Play, HostWindowHandle window);                 /* 11 */
  VEXLO_SLOT0(ResultCode, Resume);                                       /* 12 */
  VEXLO_SLOT(bool, GetPosition, double* seconds);                        /* 13 */
  VEXLO_SLOT(bool, Seek, double seconds);                                /* 14 */
  VEXLO_SLOT0(DecoderState, GetState);                                   /* 15 */
  VEXLO_SLOT(ResultCode, SetVolume, uint32_t volume);                    /* 16 */
VEXLO_INTERFACE_END(Decoder);
#undef VEXLO_SELF

/* ---------------------------------------------------------------------------------------------------------
 * Encoder: writes one media file. 20 slots. Margins are crop left, right, top, bottom, then pad left,
 * right, top, bottom.
 * - AddVideoFrame and AddVideoBuffer fill the constant-rate frame slots up to the picture's time. A time
 *   more than one hour (3600 s) past the last filled slot (past 0 before the first) is refused with
 *   FrameActionError and fills nothing, so no call repeats a picture into more than an hour of slots. A
 *   picture record whose line sizes are smaller than a row of the source size is refused the same way.
 * - AddAudio takes sound as one run of bytes: a call may end inside a sample frame, the next completes it.
 * - SetOption reads numbers with '.' whatever the process's locale. "intra_matrix" and "inter_matrix" take
 *   64 entries from 1 to 255, else IncorrectArguments and no matrix of that kind is kept. "threads" above
 *   16, FFmpeg's own automatic maximum, counts as 16 (0: automatic). */
#define VEXLO_SELF Encoder* self
VEXLO_INTERFACE_BEGIN(Encoder)
  VEXLO_SLOT(ResultCode, SetVideoCodec, const char* name);                               /* 0 */
  VEXLO_SLOT(ResultCode, SetAudioCodec, const char* name);                               /* 1 */
  VEXLO_SLOT(ResultCode, SetOutputFormat, const char* short_name);                       /* 2 */
  VEXLO_SLOT(ResultCode, SetAudioParams, int32_t sample_rate, int32_t channels, int32_t bit_rate,
             int32_t input_rate, int32_t input_channels);                                /* 3 */
  VEXLO_SLOT(ResultCode, SetVideoParams, int32_t width, int32_t height, int32_t bit_rate, double frame_rate,
             int32_t source_width, int32_t source_height, PixelTypeCode source_type, int32_t crop_left,
             int32_t crop_right, int32_t crop_top, int32_t crop_bottom, int32_t pad_left, int32_t pad_right,
             int32_t pad_top, int32_t pad_bottom);                                       /* 4 */
  VEXLO_SLOT(ResultCode, Reserved5, int32_t a, int32_t b, int32_t c, int32_t d);         /* 5 */
  VEXLO_SLOT(ResultCode, Reserved6, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e); /* 6 */
  VEXLO_SLOT0(int32_t, GetWidth);                                                        /* 7 */
  VEXLO_SLOT0(int32_t, GetHeight);                                                       /* 8 */
  VEXLO_SLOT0(int32_t, GetVideoBitRate);                                                 /* 9 */
  VEXLO_SLOT0(double, GetFrameRate);                                                     /* 10 */
  VEXLO_SLOT0(ResultCode, Open);                                                         /* 11 */
  VEXLO_SLOT0(void, Close);                                                              /* 12 */
  VEXLO_SLOT(ResultCode, AddVideoBuffer, uint8_t* picture, double time_s);               /* 13 */
  VEXLO_SLOT(ResultCode, AddAudio, const int16_t* samples, int32_t bytes, int32_t unused1,
             int32_t unused2);                                                           /* 14 */
  VEXLO_SLOT(ResultCode, SetOption, const char* name, const char* value);                /* 15 */
  VEXLO_SLOT0(int64_t, GetBytesEncoded);                                                 /* 16 */
  VEXLO_SLOT(ResultCode, AddVideoFrame, VFrameData* picture, double time_s);             /* 17 */
  VEXLO_SLOT(ResultCode, SetAudioInput, int32_t input_rate, int32_t input_channels);     /* 18 */
  VEXLO_SLOT(ResultCode, SetVideoSource, int32_t source_width, int32_t source_height,
             PixelTypeCode source_type, int32_t unused, int32_t crop_left, int32_t crop_right,
             int32_t crop_top, int32_t crop_bottom, int32_t pad_left, int32_t pad_right, int32_t pad_top,
             int32_t pad_bottom);                                                        /* 19 */
VEXLO_INTERFACE_END(Encoder);
#undef VEXLO_SELF

/* ---------------------------------------------------------------------------------------------------------
 * EncoderUtility: fits pictures to an encoder frame (crop, scale, letterbox, pad). 7 slots. Packed RGB
 * sources are taken as bottom-up and turned top-down in place. */
#define VEXLO_SELF EncoderUtility* self
VEXLO_INTERFACE_BEGIN(EncoderUtility)
  VEXLO_SLOT(bool, Init, int32_t target_width, int32_t target_height, int32_t source_width,
             int32_t source_height, PixelTypeCode source_type, bool keep_aspect, int32_t crop_left,
             int32_t crop_right, int32_t crop_top, int32_t crop_bottom, int32_t pad_left, int32_t pad_right,
             int32_t pad_top, int32_t pad_bottom);         /* 0 */
  VEXLO_SLOT(bool, FitBuffer, uint8_t* source);            /* 1 */
  VEXLO_SLOT0(VFrameData*, GetOutputPicture);              /* 2 */
  VEXLO_SLOT0(int32_t, GetOutputWidth);                    /* 3 */
  VEXLO_SLOT0(int32_t, GetOutputHeight);                   /* 4 */
  VEXLO_SLOT(bool, FitPicture, VFrameData* source);        /* 5 */
  VEXLO_SLOT0(void, ForceScaler);                          /* 6 */
VEXLO_INTERFACE_END(EncoderUtility);
#undef VEXLO_SELF

/* ---------------------------------------------------------------------------------------------------------
 * ColorSpaceConverter: converts pictures of one size between two layouts. 4 slots. */
#define VEXLO_SELF ColorSpaceConverter* self
VEXLO_INTERFACE_BEGIN(ColorSpaceConverter)
  VEXLO_SLOT(bool, Init, int32_t width, int32_t height, PixelTypeCode source_type,
             PixelTypeCode destination_type);                                     /* 0 */
  VEXLO_SLOT0(int32_t, GetOutputSize);                                            /* 1 */
  VEXLO_SLOT(bool, ConvertBuffer, const uint8_t* source, uint8_t* destination);   /* 2 */
  VEXLO_SLOT(bool, ConvertPicture, VFrameData* source, VFrameData* destination);  /* 3 */
VEXLO_INTERFACE_END(ColorSpaceConverter);
#undef VEXLO_SELF

/* ---------------------------------------------------------------------------------------------------------
 * AudioResample: converts interleaved 16-bit sound between channel counts and rates. 5 slots. */
#define VEXLO_SELF AudioResample* self
VEXLO_INTERFACE_BEGIN(AudioResample)
  VEXLO_SLOT(bool, Init, int32_t input_channels, int32_t input_rate, int32_t output_channels,
             int32_t output_rate);                                 /* 0 */
  VEXLO_SLOT(int32_t, Resample, const uint8_t* input, int32_t bytes); /* 1 */
  VEXLO_SLOT0(uint8_t*, GetOutputBuffer);                          /* 2 */
  VEXLO_SLOT0(int32_t, GetOutputChannels);                         /* 3 */
  VEXLO_SLOT0(int32_t, GetOutputRate);                             /* 4 */
VEXLO_INTERFACE_END(AudioResample);
#undef VEXLO_SELF
/* clang-format on */

#undef VEXLO_SLOT
#undef VEXLO_SLOT0
#undef VEXLO_INTERFACE_BEGIN
#undef VEXLO_INTERFACE_END

/* ---------------------------------------------------------------------------------------------------------
 * The fourteen exports (ordinals 10 to 140 in the Windows module definition). File names are copied. */
#ifdef __cplusplus
extern "C" {
#endif
/* Each export with its ordinal. */
/* clang-format off */
VEXLO_API Encoder* VEXLO_CALL CreateEncoder(const char* file_name);                 /* 10 */
VEXLO_API void VEXLO_CALL FreeEncoder(Encoder* encoder);                            /* 20 */
VEXLO_API EncoderUtility* VEXLO_CALL CreateEncoderUtility(void);                    /* 30 */
VEXLO_API void VEXLO_CALL FreeEncoderUtility(EncoderUtility* utility);              /* 40 */
VEXLO_API ColorSpaceConverter* VEXLO_CALL CreateColorSpaceConverter(void);          /* 50 */
VEXLO_API void VEXLO_CALL FreeColorSpaceConverter(ColorSpaceConverter* converter);  /* 60 */
VEXLO_API Decoder* VEXLO_CALL CreateDecoder(const char* file_name);                 /* 70 */
/* A Decoder freed from inside one of its own callbacks made on the host's thread (those of a Decode run,
 * of a Seek, or Play's InfoCallback) is not destroyed there: the run stops and makes no further callback
 * (the EndCallback included), Play starts nothing, and the object is destroyed as that operation returns
 * to its caller, which must then not touch it again. From anywhere else the Decoder is destroyed at
 * once. */
VEXLO_API void VEXLO_CALL FreeDecoder(Decoder* decoder);                            /* 80 */
VEXLO_API VFrameData* VEXLO_CALL AllocVFrameData(int32_t width, int32_t height, PixelTypeCode type);  /* 90 */
VEXLO_API void VEXLO_CALL FreeVFrameData(VFrameData* picture);                                        /* 100 */
VEXLO_API int32_t VEXLO_CALL FillVFrameData(VFrameData* picture, uint8_t* block, PixelTypeCode type,
                                            int32_t width, int32_t height);                           /* 110 */
/* Copies a width x height picture from source to destination, each through its own line sizes. 0 when
 * copied; negative, with nothing copied, for an unknown type code, an impossible size, a null record, or
 * a record that lacks a plane the layout uses or whose line size (by its length) is shorter than one row
 * of that plane at this width. */
VEXLO_API int32_t VEXLO_CALL CopyVFrameData(VFrameData* source, VFrameData* destination, PixelTypeCode type,
                                            int32_t width, int32_t height);                           /* 120 */
VEXLO_API AudioResample* VEXLO_CALL CreateAudioResample(void);                      /* 130 */
VEXLO_API void VEXLO_CALL FreeAudioResample(AudioResample* resample);               /* 140 */
/* clang-format on */
#ifdef __cplusplus
}
#endif

/* ---------------------------------------------------------------------------------------------------------
 * Layouts. MediaInfo is the same everywhere; the pointer-holding records grow on 64-bit machines. */
#if defined(__cplusplus)
#define VEXLO_STATIC_ASSERT(cond, text) static_assert(cond, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VEXLO_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#else
/* C99 has no static assertion: a typedef of an array whose size turns negative when the condition fails
 * does the same, with a name of its own for each line. */
#define VEXLO_STATIC_ASSERT_NAME2(line) vexlo_static_assert_##line
#define VEXLO_STATIC_ASSERT_NAME(line) VEXLO_STATIC_ASSERT_NAME2(line)
#define VEXLO_STATIC_ASSERT(cond, text) typedef char VEXLO_STATIC_ASSERT_NAME(__LINE__)[(cond) ? 1 : -1]
#endif
VEXLO_STATIC_ASSERT(sizeof(MediaVideoEntry) == 56, "video entry is 56 bytes");
VEXLO_STATIC_ASSERT(sizeof(MediaAudioEntry) == 40, "audio entry is 40 bytes");
VEXLO_STATIC_ASSERT(offsetof(MediaVideoEntry, width) == 32, "video entry layout");
VEXLO_STATIC_ASSERT(offsetof(MediaVideoEntry, aspectNum) == 40, "video entry layout");
VEXLO_STATIC_ASSERT(offsetof(MediaVideoEntry, frameRate) == 48, "video entry layout");
VEXLO_STATIC_ASSERT(offsetof(MediaAudioEntry, sampleRate) == 32, "audio entry layout");
VEXLO_STATIC_ASSERT(offsetof(MediaAudioEntry, channels) == 36, "audio entry layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, formatName) == 1, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, duration) == 40, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, bitRate) == 48, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, seekable) == 52, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, hasVideo) == 53, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, pixelType) == 54, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, videoCount) == 56, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, video) == 64, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, hasAudio) == 960, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, audioCount) == 964, "MediaInfo layout");
VEXLO_STATIC_ASSERT(offsetof(MediaInfo, audio) == 968, "MediaInfo layout");
VEXLO_STATIC_ASSERT(sizeof(MediaInfo) == 1608, "MediaInfo is 1608 bytes");
VEXLO_STATIC_ASSERT(offsetof(VFrameData, linesize) == 4 * sizeof(void*), "four pointers, then line sizes");
VEXLO_STATIC_ASSERT(sizeof(VFrameData) == 4 * sizeof(void*) + 16, "VFrameData layout");
VEXLO_STATIC_ASSERT(offsetof(DecodeParams, pixelType) == 4, "DecodeParams layout");
VEXLO_STATIC_ASSERT(offsetof(DecodeParams, infoCallback) == 8, "DecodeParams layout");
VEXLO_STATIC_ASSERT(sizeof(DecodeParams) == 8 + 4 * sizeof(void*), "DecodeParams layout");
#undef VEXLO_STATIC_ASSERT
#undef VEXLO_STATIC_ASSERT_NAME
#undef VEXLO_STATIC_ASSERT_NAME2

#ifdef __cplusplus
} /* namespace vexlo */
#endif
#undef VEXLO_CONST

#endif /* VEXLO_H */

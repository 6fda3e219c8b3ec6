/* A host written in C: every object comes from an export and every operation is called through the
 * C view of its vtable, by slot. A slot order that differs from the library's calls the wrong operation
 * and fails one of the checks below. Exits 0 when all hold. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "vexlo.h"

/* The two conversions take two pointers each: a black block through one and a white record through the
 * other, so that each answers with its own picture. */
static void ColorSpaceConverterSlots(void) {
  enum { W = 4, H = 2 };
  uint8_t black[W * H + 2 * (W / 2) * (H / 2)], white[sizeof black];
  uint8_t bgr[W * H * 3];
  VFrameData src, dst;
  ColorSpaceConverter* c = CreateColorSpaceConverter();
  CHECK(c != NULL);
  if (c == NULL) return;
  memset(black, 0, sizeof black);
  memset(black + W * H, 128, sizeof black - W * H);
  memset(white, 235, W * H);
  memset(white + W * H, 128, sizeof white - W * H);
  CHECK(c->vtbl->Init(c, W, H, VexloPixelI420, VexloPixelBGR24)); /* slot 0 */
  CHECK(c->vtbl->GetOutputSize(c) == W * H * 3);                  /* slot 1 */
  memset(bgr, 0x5a, sizeof bgr);
  CHECK(c->vtbl->ConvertBuffer(c, black, bgr)); /* slot 2 */
  CHECK(bgr[0] < 8 && bgr[sizeof bgr - 1] < 8);
  CHECK(FillVFrameData(&src, white, VexloPixelI420, W, H) == (int32_t)sizeof white);
  CHECK(FillVFrameData(&dst, bgr, VexloPixelBGR24, W, H) == (int32_t)sizeof bgr);
  memset(bgr, 0x5a, sizeof bgr);
  CHECK(c->vtbl->ConvertPicture(c, &src, &dst)); /* slot 3 */
  CHECK(bgr[0] > 247 && bgr[sizeof bgr - 1] > 247);
  FreeColorSpaceConverter(c);
  FreeColorSpaceConverter(NULL);
}

static void AudioResampleSlots(void) {
  int16_t mono[100];
  int i;
  int32_t bytes;
  const int16_t* out;
  AudioResample* r = CreateAudioResample();
  CHECK(r != NULL);
  if (r == NULL) return;
  for (i = 0; i < 100; ++i) mono[i] = (int16_t)(i * 100);
  CHECK(r->vtbl->Init(r, 1, 8000, 2, 8000));                                /* slot 0 */
  bytes = r->vtbl->Resample(r, (const uint8_t*)mono, (int32_t)sizeof mono); /* slot 1 */
  CHECK(bytes > 0 && bytes <= 400);
  out = (const int16_t*)r->vtbl->GetOutputBuffer(r);    /* slot 2 */
  CHECK(out != NULL && out[2] == 100 && out[3] == 100); /* mono doubled at full level */
  CHECK(r->vtbl->GetOutputChannels(r) == 2);            /* slot 3 */
  CHECK(r->vtbl->GetOutputRate(r) == 8000);             /* slot 4 */
  FreeAudioResample(r);
  FreeAudioResample(NULL);
}

static void PictureExports(void) {
  VFrameData* p = AllocVFrameData(5, 3, VexloPixelI420);
  CHECK(p != NULL);
  if (p != NULL) {
    CHECK(p->linesize[0] == 5 && p->linesize[1] == 3 && p->linesize[2] == 3 && p->linesize[3] == 0);
    CHECK(p->data[1] - p->data[0] == 15 && p->data[2] - p->data[0] == 21);
  }
  FreeVFrameData(p);
  FreeVFrameData(NULL);
  CHECK(AllocVFrameData(5, 3, 6) == NULL);
}

/* A Decoder bound to a file that does not exist: the answers for a missing file. */
static void MissingFileDecoder(void) {
  DecodeParams params;
  MediaInfo info;
  double position = -1.0;
  Decoder* d = CreateDecoder("/nonexistent/vexlo/c_host.mp4");
  CHECK(d != NULL);
  if (d == NULL) return;
  memset(&params, 0, sizeof params);
  params.decodeVideo = 1;
  params.pixelType = VexloPixelI420;
  CHECK(d->vtbl->SetDecodeParams(d, &params) == VexloOk);
  CHECK(d->vtbl->Open(d) == VexloFileOpenError);
  CHECK(d->vtbl->SetOption(d, "no_such_option", "1") == VexloIncorrectArguments);
  CHECK(d->vtbl->SetOption(d, "do_deinterlace", "1") == VexloOk);
  memset(&info, 0x5a, sizeof info);
  CHECK(d->vtbl->GetMediaInfo(d, &info) == VexloOk); /* probed by Open already */
  CHECK(info.hasMedia == 0 && info.pixelType == 5 && info.videoCount == 0);
  CHECK(d->vtbl->Decode(d) == VexloFileOpenError);
  CHECK(!d->vtbl->GetPosition(d, &position) && position == -1.0);
  CHECK(!d->vtbl->Seek(d, 0.0));
  CHECK(d->vtbl->GetState(d) == VexloStopped);
  FreeDecoder(d);
  FreeDecoder(NULL);
  d = CreateDecoder(NULL);
  CHECK(d != NULL);
  if (d != NULL) {
    CHECK(d->vtbl->Open(d) == VexloFileOpenError);
    FreeDecoder(d);
  }
}

/* Five 32 x 16 pictures at 25 per second, written through the Encoder's slots. */
#define CLIP_FILE "c-host-clip.mpg"
enum { kClipW = 32, kClipH = 16, kClipPictures = 5 };

static int WriteClip(void) {
  uint8_t picture[kClipW * kClipH * 3 / 2];
  int i, ok;
  Encoder* e = CreateEncoder(CLIP_FILE);
  if (e == NULL) return 0;
  memset(picture, 128, sizeof picture);
  ok = e->vtbl->SetVideoCodec(e, "mpeg1video") == VexloOk &&
       e->vtbl->SetVideoParams(e, kClipW, kClipH, 400000, 25, kClipW, kClipH, VexloPixelI420, 0, 0, 0, 0, 0, 0, 0, 0) ==
           VexloOk &&
       e->vtbl->Open(e) == VexloOk;
  for (i = 0; ok && i < kClipPictures; ++i) ok = e->vtbl->AddVideoBuffer(e, picture, i / 25.0) == VexloOk;
  if (ok) e->vtbl->Close(e);
  FreeEncoder(e);
  return ok;
}

/* What the picture callback does during a run: on picture `dance_at` it pauses and resumes the run, on
 * picture `stop_at` it stops it, checking the state after each. */
static struct {
  Decoder* decoder;
  int pictures, dance_at, stop_at;
} g_run;

static bool OnRunPicture(double start_s, double end_s, VFrameData* picture) {
  Decoder* d = g_run.decoder;
  (void)start_s;
  (void)end_s;
  CHECK(picture != NULL);
  if (g_run.pictures == g_run.dance_at) {
    CHECK(d->vtbl->GetState(d) == VexloDecoding);
    CHECK(d->vtbl->Pause(d) == VexloOk);
    CHECK(d->vtbl->GetState(d) == VexloPaused);
    CHECK(d->vtbl->Resume(d) == VexloOk);
    CHECK(d->vtbl->GetState(d) == VexloDecoding);
  }
  if (g_run.pictures == g_run.stop_at) {
    CHECK(d->vtbl->Stop(d) == VexloOk);
    CHECK(d->vtbl->GetState(d) == VexloStopped);
  }
  ++g_run.pictures;
  return true;
}

static void Expect(Decoder* d, int dance_at, int stop_at) {
  g_run.decoder = d;
  g_run.pictures = 0;
  g_run.dance_at = dance_at;
  g_run.stop_at = stop_at;
}

/* A Decoder of a real file, each slot called where its answer, or what it leaves behind, is one that no
 * slot of the same shape would give: the state machine's slots (Open, Close, Decode, Pause, Stop, Resume,
 * GetState), which all take no argument, answer a code and mostly 0, are told apart by the state and
 * the pictures they lead to. Two slots exchanged fail at least one check. */
static void DecoderSlots(void) {
  DecodeParams params;
  MediaInfo info;
  double position = -1.0;
  Decoder* d;
  CHECK(WriteClip());
  d = CreateDecoder(CLIP_FILE);
  CHECK(d != NULL);
  if (d == NULL) return;
  memset(&params, 0, sizeof params);
  params.decodeVideo = 1;
  params.pixelType = VexloPixelI420;
  params.videoCallback = OnRunPicture;
  Expect(d, -1, -1);
  CHECK(d->vtbl->SetDecodeParams(d, &params) == VexloOk); /* slot 0 */
  /* Not open yet: what needs an open file says so; the state is Stopped. */
  CHECK(d->vtbl->Pause(d) == VexloNotInitialized);                    /* slot 9 */
  CHECK(d->vtbl->Stop(d) == VexloNotInitialized);                     /* slot 10 */
  CHECK(d->vtbl->Resume(d) == VexloNotInitialized);                   /* slot 12 */
  CHECK(d->vtbl->SetVolume(d, 50) == VexloNotInitialized);            /* slot 16 */
  CHECK(d->vtbl->Play(d, NULL) == VexloNotInitialized);               /* slot 11 */
  CHECK(d->vtbl->GetState(d) == VexloStopped);                        /* slot 15 */
  CHECK(d->vtbl->SetTimeRange(d, -1.0, -1.0) == VexloNotInitialized); /* slot 3 */
  /* Open: now the time range is taken, and the file is described. */
  CHECK(d->vtbl->Open(d) == VexloOk);                    /* slot 1 */
  CHECK(d->vtbl->SetTimeRange(d, -1.0, 0.1) == VexloOk); /* pictures before 0.1 s */
  memset(&info, 0x5a, sizeof info);
  CHECK(d->vtbl->GetMediaInfo(d, &info) == VexloOk); /* slot 5 */
  CHECK(info.hasMedia == 1 && info.videoCount == 1 && info.hasAudio == 0 && info.video[0].width == kClipW);
  CHECK(d->vtbl->SelectVideoStream(d, 0));                      /* slot 6: the one video stream */
  CHECK(!d->vtbl->SelectAudioStream(d, 0));                     /* slot 7: no sound */
  CHECK(d->vtbl->GetPosition(d, &position) && position == 0.0); /* slot 13 */
  CHECK(d->vtbl->Seek(d, 0.0) && g_run.pictures == 1);          /* slot 14: hands over a picture */
  /* A run of the range, paused and resumed at its first picture: three pictures. */
  Expect(d, 0, -1);
  CHECK(d->vtbl->Decode(d) == VexloVideoEndReached); /* slot 8 */
  CHECK(g_run.pictures == 3);
  /* The whole file, stopped at its second picture. */
  CHECK(d->vtbl->SetTimeRange(d, -1.0, -1.0) == VexloOk);
  Expect(d, -1, 1);
  CHECK(d->vtbl->Decode(d) == VexloOk);
  CHECK(g_run.pictures == 2);
  CHECK(d->vtbl->SetVolume(d, 50) == VexloOk);
  /* Closed again. */
  CHECK(d->vtbl->Close(d) == VexloOk); /* slot 2 */
  CHECK(d->vtbl->SetTimeRange(d, -1.0, -1.0) == VexloNotInitialized);
  FreeDecoder(d);
  remove(CLIP_FILE);
}

/* The two fits take one pointer each: a black block through FitBuffer, a bright record through
 * FitPicture, and a record it must refuse, so that each answers with its own result. */
static void EncoderUtilitySlots(void) {
  enum { W = 8, H = 4 };
  uint8_t black[W * H + 2 * (W / 2) * (H / 2)], bright[sizeof black];
  VFrameData src;
  VFrameData* out;
  EncoderUtility* u = CreateEncoderUtility();
  CHECK(u != NULL);
  if (u == NULL) return;
  memset(black, 0, W * H);
  memset(black + W * H, 128, sizeof black - W * H);
  memset(bright, 200, sizeof bright);
  CHECK(u->vtbl->GetOutputPicture(u) == NULL);                                        /* slot 2 */
  u->vtbl->ForceScaler(u);                                                            /* slot 6 */
  CHECK(u->vtbl->Init(u, W, H, W, H, VexloPixelI420, false, 0, 0, 0, 0, 2, 2, 0, 0)); /* slot 0 */
  CHECK(u->vtbl->GetOutputWidth(u) == W);                                             /* slot 3 */
  CHECK(u->vtbl->GetOutputHeight(u) == H);                                            /* slot 4 */
  CHECK(u->vtbl->FitBuffer(u, black));                                                /* slot 1 */
  out = u->vtbl->GetOutputPicture(u);
  CHECK(out != NULL && out->data[0][0] == 16 && out->data[0][4] < 8); /* border, then picture */
  CHECK(FillVFrameData(&src, bright, VexloPixelI420, W, H) == (int32_t)sizeof bright);
  src.linesize[0] = W - 1;
  CHECK(!u->vtbl->FitPicture(u, &src)); /* slot 5: lines too short */
  src.linesize[0] = W;
  CHECK(u->vtbl->FitPicture(u, &src));
  CHECK(out != NULL && out->data[0][0] == 16 && out->data[0][4] > 150);
  CHECK(!u->vtbl->FitPicture(u, NULL));
  FreeEncoderUtility(u);
  FreeEncoderUtility(NULL);
}

/* Each check gives an answer that the slots next to it, or of the same arguments, would not give for the
 * same call, so that two slots exchanged fail at least one check. */
static void EncoderSlots(void) {
  uint8_t picture[16 * 8 * 3 / 2];
  VFrameData frame;
  int16_t sound[4] = {0, 0, 0, 0};
  Encoder* e = CreateEncoder("c-host-never-written.mpg");
  CHECK(e != NULL);
  if (e == NULL) return;
  memset(picture, 0, sizeof picture);
  CHECK(FillVFrameData(&frame, picture, VexloPixelI420, 16, 8) > 0);
  /* Nothing chosen yet. */
  CHECK(e->vtbl->SetVideoCodec(e, "mp2") == VexloCodecUnsupported);          /* slot 0: audio */
  CHECK(e->vtbl->SetAudioCodec(e, "mpeg4") == VexloCodecUnsupported);        /* slot 1: video */
  CHECK(e->vtbl->SetOutputFormat(e, "nonesuch") == VexloFormatNotSupported); /* slot 2 */
  CHECK(e->vtbl->SetVideoParams(e, 16, 8, 1, 25, 16, 8, 5, 0, 0, 0, 0, 0, 0, 0, 0) ==
        VexloCodecUnsupported);                                                              /* slot 4 */
  CHECK(e->vtbl->Reserved5(e, 1, 2, 3, 4) == VexloOk);                                       /* slot 5 */
  CHECK(e->vtbl->Reserved6(e, 1, 2, 3, 4, 5) == VexloOk);                                    /* slot 6 */
  CHECK(e->vtbl->GetVideoBitRate(e) == 200);                                                 /* slot 9 */
  CHECK(e->vtbl->GetFrameRate(e) == 25.0);                                                   /* slot 10 */
  CHECK(e->vtbl->Open(e) == VexloNoMediaStream);                                             /* slot 11 */
  e->vtbl->Close(e);                                                                         /* slot 12 */
  CHECK(e->vtbl->SetOption(e, "target_format", "pal-laserdisc") == VexloIncorrectArguments); /* slot 15 */
  CHECK(e->vtbl->GetBytesEncoded(e) == 0);                                                   /* slot 16 */
  CHECK(e->vtbl->AddVideoFrame(e, &frame, 0.0) == VexloOk);                                  /* slot 17: no video */
  /* A sound encoder, given input that cannot be converted from (a rate of 0). */
  CHECK(e->vtbl->SetAudioCodec(e, "mp2") == VexloOk);
  CHECK(e->vtbl->SetAudioParams(e, 48000, 2, 128000, 0, 2) == VexloMemoryError);          /* slot 3 */
  CHECK(e->vtbl->SetAudioInput(e, 0, 2) == VexloMemoryError);                             /* slot 18 */
  CHECK(e->vtbl->AddAudio(e, sound, (int32_t)sizeof sound, 0, 0) == VexloNotInitialized); /* slot 14: not open */
  /* A video encoder and a fitter of 16 x 8. */
  CHECK(e->vtbl->SetVideoCodec(e, "mpeg4") == VexloOk);
  CHECK(e->vtbl->SetVideoParams(e, 16, 8, 300000, 30, 16, 8, 5, 0, 0, 0, 0, 0, 0, 0, 0) == VexloOk);
  CHECK(e->vtbl->GetVideoBitRate(e) == 300000);
  CHECK(e->vtbl->GetFrameRate(e) == 30.0);
  CHECK(e->vtbl->AddVideoBuffer(e, picture, 0.0) == VexloNotInitialized); /* no fitter yet */
  CHECK(e->vtbl->SetVideoSource(e, 16, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0) ==
        VexloEncoderGenericError); /* slot 19: type 9 */
  CHECK(e->vtbl->SetVideoSource(e, 16, 8, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0) == VexloOk);
  CHECK(e->vtbl->GetWidth(e) == 16);                                     /* slot 7 */
  CHECK(e->vtbl->GetHeight(e) == 8);                                     /* slot 8 */
  CHECK(e->vtbl->AddVideoBuffer(e, NULL, 0.0) == VexloFrameActionError); /* slot 13: no bytes */
  CHECK(e->vtbl->AddVideoFrame(e, &frame, 0.0) == VexloNotInitialized);  /* slot 17: not open */
  CHECK(e->vtbl->AddVideoBuffer(e, picture, 0.0) == VexloNotInitialized);
  FreeEncoder(e);
  FreeEncoder(NULL);
}

int main(void) {
  CHECK(IsOk(VexloOk) && IsError(VexloFileOpenError));
  CHECK(strcmp(ResultMessage(VexloNoFrame), "No frame") == 0);
  CHECK(ResultMessage(VexloInfoRefused) == NULL);
  PictureExports();
  ColorSpaceConverterSlots();
  AudioResampleSlots();
  MissingFileDecoder();
  DecoderSlots();
  EncoderUtilitySlots();
  EncoderSlots();
  if (failures == 0) printf("c host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}

// FFmpeg's devices are registered on first need: a host that only reads and writes files never loads
// libavdevice (and the fifty libraries it brings), and every name that reaches a device with the devices
// registered at load reaches it still. ctest runs each case in a process of its own; run by hand, the
// cases run in the order written, the one that needs no device first.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include "support/fixture.h"
#include "vexlo.h"

extern "C" {
#include <libavdevice/version_major.h>
#include <libavformat/avformat.h>
}

namespace vexlo::test {
namespace {

bool DeviceLibraryLoaded() {
  const std::string major = std::to_string(LIBAVDEVICE_VERSION_MAJOR);
#ifdef _WIN32
  return GetModuleHandleA(("avdevice-" + major + ".dll").c_str()) != nullptr;
#else
  void* handle = dlopen(("libavdevice.so." + major).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

int Demuxers() {
  int n = 0;
  void* opaque = nullptr;
  while (av_demuxer_iterate(&opaque) != nullptr) ++n;
  return n;
}

TEST(Devices, ReadingAndWritingFilesLoadsNone) {
  ASSERT_FALSE(DeviceLibraryLoaded());
  const int demuxers = Demuxers();
  const std::string clip = Fixture("devices_clip.mp4",
                                   "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 -c:v libx264 -g 5");
  Decoder* d = CreateDecoder(clip.c_str());
  DecodeParams p{};
  p.decodeVideo = 1;
  p.pixelType = PixelI420;
  d->SetDecodeParams(&p);
  EXPECT_EQ(d->Decode(), VideoEndReached);
  FreeDecoder(d);
  // An Encoder given a container by name, and an option that a muxer of a file knows before any
  // container is chosen.
  const std::string out = OutputPath("devices_out.mkv");
  Encoder* e = CreateEncoder(out.c_str());
  EXPECT_EQ(e->SetOption("cluster_size_limit", "100000"), Ok);
  EXPECT_EQ(e->SetOutputFormat("matroska"), Ok);
  FreeEncoder(e);
  EXPECT_FALSE(DeviceLibraryLoaded());
  EXPECT_EQ(Demuxers(), demuxers);
}

// A device container by its name: none is known until the Encoder looks.
TEST(Devices, AnEncoderFindsADeviceContainerByName) {
#ifdef _WIN32
  GTEST_SKIP() << "the FFmpeg built for Windows has no output device";
#endif
  ASSERT_EQ(av_guess_format("fbdev", nullptr, nullptr), nullptr);
  Encoder* e = CreateEncoder("unused");
  EXPECT_EQ(e->SetOutputFormat("fbdev"), Ok);
  FreeEncoder(e);
  EXPECT_TRUE(DeviceLibraryLoaded());
  EXPECT_NE(av_guess_format("fbdev", nullptr, nullptr), nullptr);
}

// A device's own option, set before any container is chosen, is kept for the container Open settles on.
TEST(Devices, AnEncoderKeepsADeviceOptionBeforeAContainer) {
  Encoder* e = CreateEncoder("unused");
  EXPECT_EQ(e->SetOption("window_title", "vexlo"), Ok);  // the SDL and Xv devices' option
  FreeEncoder(e);
  EXPECT_TRUE(DeviceLibraryLoaded());
}

// A name that is not a regular file may be a device's (video4linux2 claims /dev/video*): the devices are
// registered before it is opened. The Windows build's input devices are DirectShow's and the screen's.
TEST(Devices, ADecoderOpeningANameThatIsNoFileRegistersThem) {
  Decoder* d = CreateDecoder("/dev/video-vexlo-none");
  EXPECT_NE(d->Open(), Ok);
  FreeDecoder(d);
  EXPECT_TRUE(DeviceLibraryLoaded());
#ifdef _WIN32
  EXPECT_NE(av_find_input_format("dshow"), nullptr);
#else
  EXPECT_NE(av_find_input_format("video4linux2"), nullptr);
#endif
}

}  // namespace
}  // namespace vexlo::test

// FFmpeg's headers and owning handles for its objects. The one place besides .cpp files that includes
// FFmpeg; members that own an FFmpeg object hold it through one of these aliases, never as a raw pointer.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vexlo::ff {

template <class T, void (*Free)(T**)>
struct FreePP {
  void operator()(T* p) const noexcept { Free(&p); }
};
template <class T, void (*Free)(T*)>
struct FreeP {
  void operator()(T* p) const noexcept { Free(p); }
};

using FramePtr = std::unique_ptr<AVFrame, FreePP<AVFrame, av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, FreePP<AVPacket, av_packet_free>>;
using CodecCtxPtr = std::unique_ptr<AVCodecContext, FreePP<AVCodecContext, avcodec_free_context>>;
using InputCtxPtr = std::unique_ptr<AVFormatContext, FreePP<AVFormatContext, avformat_close_input>>;
using FormatCtxPtr = std::unique_ptr<AVFormatContext, FreeP<AVFormatContext, avformat_free_context>>;
using SwsPtr = std::unique_ptr<SwsContext, FreeP<SwsContext, sws_freeContext>>;
using SwrPtr = std::unique_ptr<SwrContext, FreePP<SwrContext, swr_free>>;
using FifoPtr = std::unique_ptr<AVFifo, FreePP<AVFifo, av_fifo_freep2>>;
// The pool itself goes at once; blocks still lent out (to an encoder that keeps pictures) are freed as
// they come back.
using BufferPoolPtr = std::unique_ptr<AVBufferPool, FreePP<AVBufferPool, av_buffer_pool_uninit>>;
using DictPtr = std::unique_ptr<AVDictionary, FreePP<AVDictionary, av_dict_free>>;

// Output contexts are not closed like inputs: the file handle is ours to close.
struct OutputCtxFree {
  void operator()(AVFormatContext* c) const noexcept {
    if (c->oformat && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
using OutputCtxPtr = std::unique_ptr<AVFormatContext, OutputCtxFree>;

struct AvFree {
  void operator()(void* p) const noexcept { av_free(p); }
};
template <class T>
using AvPtr = std::unique_ptr<T, AvFree>;

}  // namespace vexlo::ff

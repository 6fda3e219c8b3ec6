target_sources(vexlo_objects PRIVATE
  src/decoder/decode_run.cpp
  src/decoder/decoder_impl.cpp
  src/decoder/decoder_playback.cpp
  src/decoder/decoder_state.cpp
  src/decoder/deinterlacer.cpp
  src/decoder/media_info.cpp
  src/decoder/packet_queue.cpp
  src/decoder/picture_resize.cpp
  src/decoder/seek.cpp
  src/decoder/sound_conversion.cpp
  src/decoder/stream_open.cpp
  src/decoder/stream_reader.cpp
  src/decoder/unreferenced_picture.cpp)

target_sources(vexlo_objects PRIVATE
  src/playback/byte_buffer.cpp
  src/playback/video_frame_buffer.cpp
  src/playback/direct_sound_audio_renderer.cpp
  src/playback/playback_clock.cpp
  src/playback/playback_engine.cpp)

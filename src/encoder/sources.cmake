target_sources(vexlo_objects PRIVATE
  src/encoder/encoder_impl.cpp
  src/encoder/encoder_options.cpp
  src/encoder/target_presets.cpp
  src/encoder/output_setup.cpp
  src/encoder/frame_encoding.cpp
  src/encoder/encoder_utility_impl.cpp)

target_sources(vexlo_objects PRIVATE
  src/convert/audio_resample_impl.cpp
  src/convert/color_space_converter_impl.cpp
  src/convert/scaler_flags.cpp)

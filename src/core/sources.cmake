target_sources(vexlo_objects PRIVATE
  src/core/picture.cpp)

target_sources(vexlo_objects PRIVATE
  src/core/exports.cpp
  src/core/picture.cpp)

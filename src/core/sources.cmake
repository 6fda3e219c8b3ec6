target_sources(vexlo_objects PRIVATE
  src/core/devices.cpp
  src/core/picture.cpp)

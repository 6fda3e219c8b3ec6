target_sources(vexlo_objects PRIVATE
  src/boundary/exports.cpp)

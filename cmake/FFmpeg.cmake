find_package(PkgConfig REQUIRED)
pkg_check_modules(VEXLO_FFMPEG REQUIRED IMPORTED_TARGET
  libavformat>=59 libavcodec>=59 libavutil>=57 libswscale>=6 libswresample>=4 libpostproc>=56)
add_library(vexlo::ffmpeg INTERFACE IMPORTED)
target_link_libraries(vexlo::ffmpeg INTERFACE PkgConfig::VEXLO_FFMPEG)
# libavdevice is not linked: it brings some fifty further libraries into every host process. The library
# loads it when a device may be opened (src/core/devices.cpp); only its headers are needed here.
pkg_check_modules(VEXLO_AVDEVICE REQUIRED libavdevice>=59)
target_include_directories(vexlo::ffmpeg INTERFACE ${VEXLO_AVDEVICE_INCLUDE_DIRS})

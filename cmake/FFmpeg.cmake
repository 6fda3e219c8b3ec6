find_package(PkgConfig REQUIRED)
pkg_check_modules(VEXLO_FFMPEG REQUIRED IMPORTED_TARGET
  libavformat>=59 libavcodec>=59 libavutil>=57 libavdevice>=59 libswscale>=6 libswresample>=4 libpostproc>=56)
add_library(vexlo::ffmpeg INTERFACE IMPORTED)
target_link_libraries(vexlo::ffmpeg INTERFACE PkgConfig::VEXLO_FFMPEG)

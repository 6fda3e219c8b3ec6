# The platform layer has one backend per system; callers see only src/core/platform/*.h.
# A Windows port adds a win32/ folder and a branch here.
find_package(Threads REQUIRED)
pkg_check_modules(VEXLO_SDL2 REQUIRED IMPORTED_TARGET sdl2)
add_library(vexlo::platform_deps INTERFACE IMPORTED)
target_link_libraries(vexlo::platform_deps INTERFACE Threads::Threads PkgConfig::VEXLO_SDL2 ${CMAKE_DL_LIBS})

function(vexlo_platform_sources target)
  file(GLOB _posix CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/platform/posix/*.cpp)
  file(GLOB _sdl2 CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/platform/sdl2/*.cpp)
  target_sources(${target} PRIVATE ${_posix} ${_sdl2})
endfunction()

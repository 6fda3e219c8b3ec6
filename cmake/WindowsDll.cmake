# vexlo.dll: the fourteen exports under their plain names at their fixed ordinals, from the module
# definition, and an import library that a __stdcall host links against.
# The exports are __stdcall, so their symbols carry the argument bytes (_CreateEncoder@4). The module
# definition names them so decorated; --kill-at strips the suffix from the exported names, which is what
# hosts loading by name (GetProcAddress "CreateEncoder") expect. ld's own import library would then lose
# the decoration too, and a host compiled against the header, which asks for _imp__CreateEncoder@4,
# would not link: dlltool -k makes one that maps the decorated names to the plain exports.
set(_vexlo_def ${PROJECT_SOURCE_DIR}/src/core/vexlo.def)
target_sources(vexlo PRIVATE ${_vexlo_def})
target_link_options(vexlo PRIVATE -Wl,--kill-at -Wl,--no-undefined)
set_target_properties(vexlo PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a"
  LINK_DEPENDS ${_vexlo_def})
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()
add_custom_command(TARGET vexlo POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} -d ${_vexlo_def} -D $<TARGET_FILE_NAME:vexlo> -l $<TARGET_LINKER_FILE:vexlo> -k
  COMMENT "Import library for __stdcall hosts"
  VERBATIM)

# Programs of this build run under the emulator (wine) through a script that lets them find vexlo.dll and
# the FFmpeg DLLs: Windows looks for DLLs beside the program and on PATH, and WINEPATH adds to wine's.
if(CMAKE_CROSSCOMPILING_EMULATOR AND NOT CMAKE_CROSSCOMPILING_EMULATOR MATCHES "/run-under-emulator$")
  set(_vexlo_dll_dirs "${PROJECT_BINARY_DIR}")
  if(VEXLO_WIN32_PREFIX)
    list(APPEND _vexlo_dll_dirs "${VEXLO_WIN32_PREFIX}/bin")
  endif()
  set(_vexlo_winepath "")
  foreach(dir ${_vexlo_dll_dirs})
    string(REPLACE "/" "\\\\" dir "Z:${dir}")
    string(APPEND _vexlo_winepath "${dir};")
  endforeach()
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _vexlo_emulator)
  file(WRITE ${PROJECT_BINARY_DIR}/run-under-emulator.in
    "#!/bin/sh\nWINEPATH=\"${_vexlo_winepath}\${WINEPATH:-}\" exec ${_vexlo_emulator} \"$@\"\n")
  file(COPY_FILE ${PROJECT_BINARY_DIR}/run-under-emulator.in ${PROJECT_BINARY_DIR}/run-under-emulator)
  file(CHMOD ${PROJECT_BINARY_DIR}/run-under-emulator PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/run-under-emulator)
endif()

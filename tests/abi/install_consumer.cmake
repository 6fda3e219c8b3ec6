# Installs the build into a scratch prefix, then builds and runs a host against it twice: through the
# CMake package and through pkg-config. Then moves the installed tree elsewhere and runs the installed
# vexlo program from there, with nothing pointing it at the library or its sample: it must find both
# relative to itself. The hosts are built as the library was (TOOLCHAIN, CC and CFLAGS: a 32-bit library
# is rightly turned away by a 64-bit host) and run under EMULATOR when one is given.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT}/prefix RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
set(toolchain)
if(TOOLCHAIN)
  set(toolchain --toolchain ${TOOLCHAIN})
endif()
# Named outright: a cross toolchain searches only its own root for packages.
file(GLOB_RECURSE config ${OUT}/prefix/*/VexloConfig.cmake)
get_filename_component(config ${config} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${OUT}/consumer -G Ninja ${toolchain}
                        -DCMAKE_PREFIX_PATH=${OUT}/prefix -DVexlo_DIR=${config}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${OUT}/consumer RESULT_VARIABLE rc OUTPUT_QUIET)
endif()
if(rc)
  message(FATAL_ERROR "the CMake package did not serve a host")
endif()
file(GLOB_RECURSE pcdir ${OUT}/prefix/*/vexlo.pc)
get_filename_component(pcdir ${pcdir} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pcdir})
execute_process(COMMAND pkg-config --cflags --libs vexlo OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(rc)
  message(FATAL_ERROR "pkg-config does not know vexlo")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
# The run-time path the README gives a pkg-config host: the library's directory, from pkg-config.
execute_process(COMMAND pkg-config --variable=libdir vexlo OUTPUT_VARIABLE libdir RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(rc)
  message(FATAL_ERROR "pkg-config gives no libdir for vexlo")
endif()
separate_arguments(cflags UNIX_COMMAND "${CFLAGS}")
if(NOT CC)
  set(CC cc)
endif()
set(rpath -Wl,-rpath,${libdir})
if(EXE_SUFFIX)  # Windows: DLLs are found beside the program and on the (wine) path instead
  set(rpath)
  file(GLOB_RECURSE dll ${OUT}/prefix/*/vexlo.dll)
  get_filename_component(dlldir ${dll} DIRECTORY)
  string(REPLACE "/" "\\" windir "Z:${dlldir}")
  set(ENV{WINEPATH} "${windir};$ENV{WINEPATH}")
endif()
execute_process(COMMAND ${CC} ${cflags} ${SRC}/main.c ${flags} ${rpath} -o ${OUT}/consumer-pc${EXE_SUFFIX}
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "pkg-config flags did not build a host")
endif()
unset(ENV{LD_LIBRARY_PATH})
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
foreach(host ${OUT}/consumer/consumer${EXE_SUFFIX} ${OUT}/consumer-pc${EXE_SUFFIX})
  execute_process(COMMAND ${emulator} ${host} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${host} failed")
  endif()
endforeach()

if(NOT EXISTS ${OUT}/prefix/bin/vexlo OR EXE_SUFFIX)
  return()  # built without the host program; a Windows program has no RUNPATH to check
endif()
file(RENAME ${OUT}/prefix ${OUT}/moved)
set(installed ${OUT}/moved/bin/vexlo)
execute_process(COMMAND readelf -d ${installed} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(rc OR NOT dynamic MATCHES "RUNPATH[^\n]*\\$ORIGIN/\\.\\./lib")
  message(FATAL_ERROR "the installed vexlo has no RUNPATH $ORIGIN/../lib:\n${dynamic}")
endif()
execute_process(COMMAND ${installed} info WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
string(FIND "${out}" "${OUT}/moved/share/vexlo/sample.mp4\n" at)
if(rc OR NOT at EQUAL 0 OR NOT out MATCHES "video 0 +h264, 320x240")
  message(FATAL_ERROR "the installed vexlo, moved, did not describe its own sample (${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${installed} decode --every 1 --out ${OUT}/decoded WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc OR NOT out MATCHES "^3 pictures written" OR NOT EXISTS ${OUT}/decoded/sound.wav)
  message(FATAL_ERROR "the installed vexlo, moved, did not decode its sample (${rc}):\n${out}${err}")
endif()

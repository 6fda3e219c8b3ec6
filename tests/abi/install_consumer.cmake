# Installs the build into a scratch prefix, then builds and runs a host against it twice: through the
# CMake package and through pkg-config. Then moves the installed tree elsewhere and runs the installed
# vexlo program from there, with nothing pointing it at the library or its sample: it must find both
# relative to itself.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${OUT}/prefix RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${OUT}/consumer -DCMAKE_PREFIX_PATH=${OUT}/prefix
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
execute_process(COMMAND cc ${SRC}/main.c ${flags} -Wl,-rpath,${libdir} -o ${OUT}/consumer-pc RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "pkg-config flags did not build a host")
endif()
unset(ENV{LD_LIBRARY_PATH})
foreach(host ${OUT}/consumer/consumer ${OUT}/consumer-pc)
  execute_process(COMMAND ${host} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "${host} failed")
  endif()
endforeach()

if(NOT EXISTS ${OUT}/prefix/bin/vexlo)
  return()  # built without the host program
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

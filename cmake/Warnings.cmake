option(VEXLO_WERROR "Treat compiler warnings as errors (CI builds turn this on)" OFF)

function(vexlo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wnon-virtual-dtor)
  if(VEXLO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

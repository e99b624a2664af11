# Run at install time: each installed program loses its debug information to a file of its own in
# the .debug folder beside it (where gdb looks), and keeps a link to that file. The installed
# programs are a few MB; the build tree keeps them whole.
#
# Set by the install rule: WELMO_PROGRAMS (file names), WELMO_BINDIR (relative to the prefix or
# absolute), WELMO_OBJCOPY, WELMO_STRIP.
if(IS_ABSOLUTE "${WELMO_BINDIR}")
  set(bin "$ENV{DESTDIR}${WELMO_BINDIR}")
else()
  set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${WELMO_BINDIR}")
endif()
foreach(program ${WELMO_PROGRAMS})
  set(file "${bin}/${program}")
  set(debug "${bin}/.debug/${program}.debug")
  if(NOT EXISTS "${file}")
    continue()
  endif()
  file(MAKE_DIRECTORY "${bin}/.debug")
  execute_process(COMMAND "${WELMO_OBJCOPY}" --only-keep-debug "${file}" "${debug}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${WELMO_STRIP}" --strip-debug --strip-unneeded "${file}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${WELMO_OBJCOPY}" --add-gnu-debuglink=${debug} "${file}" COMMAND_ERROR_IS_FATAL ANY)
  file(SIZE "${file}" size)
  math(EXPR kb "${size} / 1024")
  message(STATUS "Stripped: ${file} (${kb} KB; debug information in .debug/${program}.debug)")
endforeach()

# Run by ctest: install the build tree into a fresh prefix, then build a C
# program against it with a plain compiler and pkg-config's flags alone.

include(${CMAKE_CURRENT_LIST_DIR}/install_into_prefix.cmake)

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs libvx
	OUTPUT_VARIABLE flags RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
	message(FATAL_ERROR "pkg-config does not know libvx in ${prefix}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CC} ${SOURCE}/prog.c ${flags} -o ${WORK}/prog)
execute_process(COMMAND ${WORK}/prog OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output STREQUAL "-42|   pk|ff\n")
	message(FATAL_ERROR "prog exited ${status} and wrote:\n${output}")
endif()

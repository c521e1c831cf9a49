# Run by ctest: install the build tree into a fresh prefix, check what landed
# there, then build and run a consumer that finds libvx with find_package.

include(${CMAKE_CURRENT_LIST_DIR}/install_into_prefix.cmake)

# The programs go in under names of their own, never as bare server and
# client, which another package's may be.
set(expected include/libvx.h include/vx_printf.h ${LIBDIR}/libvx.a
	${LIBDIR}/cmake/libvx/libvxConfig.cmake
	${LIBDIR}/cmake/libvx/libvxConfigVersion.cmake
	${LIBDIR}/cmake/libvx/libvxTargets.cmake
	${LIBDIR}/pkgconfig/libvx.pc
	bin/vx-server bin/vx-client
	share/man/man1/vx-server.1 share/man/man1/vx-client.1
	share/man/man3/libvx.3 share/man/man3/vx_printf.3)
foreach(file IN LISTS expected)
	if(NOT EXISTS ${prefix}/${file})
		message(FATAL_ERROR "not installed: ${file}")
	endif()
endforeach()
foreach(file IN ITEMS bin/server bin/client share/man/man1/server.1 share/man/man1/client.1)
	if(EXISTS ${prefix}/${file})
		message(FATAL_ERROR "installed under a name that may collide: ${file}")
	endif()
endforeach()

# Each is the program of its name, runs from the prefix, and names itself
# as it was invoked: by its installed name, found on PATH, in its usage,
# and without its directory in its version line.
foreach(program IN ITEMS vx-server vx-client)
	execute_process(COMMAND env PATH=${prefix}/bin ${program} --help
		RESULT_VARIABLE status OUTPUT_VARIABLE usage ERROR_VARIABLE usage)
	if(NOT status EQUAL 0 OR NOT usage MATCHES "^usage: ${program}( |\n)")
		message(FATAL_ERROR "${program} --help exited ${status} and wrote:\n${usage}")
	endif()
	execute_process(COMMAND ${prefix}/bin/${program} --version
		RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE version)
	if(NOT status EQUAL 0 OR NOT version MATCHES "^${program} \\(vx\\) [0-9.]+\n$")
		message(FATAL_ERROR "${program} --version exited ${status} and wrote:\n${version}")
	endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/consumer
	-DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
execute_process(COMMAND ${WORK}/consumer/consumer
	OUTPUT_VARIABLE output RESULT_VARIABLE status)
file(READ ${CONSUMER}/expected_output expected_output)
if(NOT status EQUAL 0 OR NOT output STREQUAL expected_output)
	message(FATAL_ERROR "consumer exited ${status} and wrote:\n${output}\nexpected:\n${expected_output}")
endif()

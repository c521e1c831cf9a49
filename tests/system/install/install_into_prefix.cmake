# Shared by the install tests: run() fails the test on a failing command,
# and the build tree is installed into a fresh ${WORK}/prefix.

function(run)
	execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
	if(NOT status EQUAL 0)
		message(FATAL_ERROR "failed (${status}): ${ARGN}")
	endif()
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

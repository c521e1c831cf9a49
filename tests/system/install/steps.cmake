# Shared by the install tests: run() fails the test on a failing command;
# files_under() lists what a directory holds.

function(run)
	execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
	if(NOT status EQUAL 0)
		message(FATAL_ERROR "failed (${status}): ${ARGN}")
	endif()
endfunction()

# Every file (not directory) under dir, its path relative to dir, in order.
function(files_under dir out)
	file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
	list(SORT found)
	set(${out} ${found} PARENT_SCOPE)
endfunction()

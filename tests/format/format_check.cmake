# Run by ctest: a caller's vx_printf arguments are checked against the
# format, in C and in C++.

foreach(language c c++)
	execute_process(COMMAND ${CXX} -x ${language} -fsyntax-only -Wall -Wextra -Werror
		-I${INCLUDE} ${SOURCE}/right_types.c
		RESULT_VARIABLE status ERROR_VARIABLE errors)
	if(NOT status EQUAL 0)
		message(FATAL_ERROR "matching arguments rejected (${language}):\n${errors}")
	endif()
	execute_process(COMMAND ${CXX} -x ${language} -fsyntax-only -Wall
		-I${INCLUDE} ${SOURCE}/wrong_type.c
		RESULT_VARIABLE status ERROR_VARIABLE errors)
	if(NOT errors MATCHES "-Wformat")
		message(FATAL_ERROR "no format warning for a string passed to %d (${language}):\n${errors}")
	endif()
endforeach()

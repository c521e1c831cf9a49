# Run by ctest: every manual page renders without a warning, checked by
# mandoc's linter where it is installed and by man (groff) otherwise.

file(GLOB pages ${PAGES}/*.[0-9])
if(NOT pages)
	message(FATAL_ERROR "no manual pages in ${PAGES}")
endif()
find_program(MANDOC mandoc)
find_program(MAN man)
foreach(page IN LISTS pages)
	if(MANDOC)
		execute_process(COMMAND ${MANDOC} -T lint -W warning ${page}
			RESULT_VARIABLE status OUTPUT_VARIABLE warnings ERROR_VARIABLE warnings)
	elseif(MAN)
		execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
			${MAN} --warnings -E UTF-8 -l ${page}
			RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
	else()
		message("SKIPPED: neither mandoc nor man is installed")
		return()
	endif()
	if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
		message(FATAL_ERROR "${page} (${status}):\n${warnings}")
	endif()
endforeach()

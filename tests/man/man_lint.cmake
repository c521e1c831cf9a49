# Run by ctest: every manual page renders without a warning, checked by
# mandoc's linter where it is installed and by man (groff) otherwise.
# PAGES lists the directories of pages.  Each page is read from the
# directory above its own, as man reads it, so that a page that sources
# another (.so man3/libvx.3) finds it.

set(globs ${PAGES})
list(TRANSFORM globs APPEND "/*.[0-9]")
file(GLOB pages ${globs})
if(NOT pages)
	message(FATAL_ERROR "no manual pages in ${PAGES}")
endif()
find_program(MANDOC mandoc)
find_program(MAN man)
foreach(page IN LISTS pages)
	get_filename_component(section_dir ${page} DIRECTORY)
	get_filename_component(top ${section_dir} DIRECTORY)
	if(MANDOC)
		execute_process(COMMAND ${MANDOC} -T lint -W warning ${page} WORKING_DIRECTORY ${top}
			RESULT_VARIABLE status OUTPUT_VARIABLE warnings ERROR_VARIABLE warnings)
	elseif(MAN)
		execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
			${MAN} --warnings -E UTF-8 -l ${page} WORKING_DIRECTORY ${top}
			RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
	else()
		message("SKIPPED: neither mandoc nor man is installed")
		return()
	endif()
	if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
		message(FATAL_ERROR "${page} (${status}):\n${warnings}")
	endif()
endforeach()

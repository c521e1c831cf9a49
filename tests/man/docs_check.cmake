# Run by ctest: the documents of the checkout SOURCE.  No tracked file
# holds a merge's conflict markers, and every page under PAGES renders
# through groff without a single warning on its default device, on ascii
# and on utf8 (groff exits 0 even when it warns, so what it says is what
# counts).

# A line that begins a conflict's ours or theirs; the lone separator is
# left out, it is too common in text.  Written as counts, the markers are
# not in this file itself.
execute_process(COMMAND git -C ${SOURCE} rev-parse --show-toplevel
	OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
file(REAL_PATH "${SOURCE}" source)
if(top)
	file(REAL_PATH "${top}" top)
endif()
if(NOT top STREQUAL source)
	message("SKIPPED: ${SOURCE} is not a git checkout")
	return()
endif()
execute_process(COMMAND git -C ${source} grep -I -n -E "^(<{7}|>{7}) "
	RESULT_VARIABLE status OUTPUT_VARIABLE markers ERROR_VARIABLE error)
if(status EQUAL 0)
	message(FATAL_ERROR "conflict markers in tracked files:\n${markers}")
elseif(NOT status EQUAL 1)
	message(FATAL_ERROR "git grep for conflict markers failed (${status}): ${error}")
endif()

find_program(GROFF groff)
if(NOT GROFF)
	message("SKIPPED: groff is not installed")
	return()
endif()
file(GLOB pages ${PAGES}/*.[0-9])
if(NOT pages)
	message(FATAL_ERROR "no manual pages in ${PAGES}")
endif()
# Through tbl always, as man does for a page that asks for it.
foreach(page IN LISTS pages)
	foreach(device IN ITEMS default ascii utf8)
		set(options -t -man -ww -z)
		if(NOT device STREQUAL "default")
			list(APPEND options -T${device})
		endif()
		execute_process(COMMAND ${GROFF} ${options} ${page}
			RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
		if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
			list(JOIN options " " shown)
			message(FATAL_ERROR "groff ${shown} ${page} (${status}):\n${warnings}")
		endif()
	endforeach()
endforeach()

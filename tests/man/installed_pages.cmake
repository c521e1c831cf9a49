# Run by ctest: install the build tree into a fresh prefix, then read its
# manual pages as a user would, with man -M PREFIX/share/man: the programs'
# pages under their installed names, and libvx(3) under the name of every
# function its synopsis declares.

find_program(MAN man)
if(NOT MAN)
	message("SKIPPED: man is not installed")
	return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../system/install/install_into_prefix.cmake)
set(manpath ${prefix}/share/man)

# Every installed page, the one-line ones included, renders without a warning.
set(PAGES ${manpath}/man1 ${manpath}/man3)
include(${CMAKE_CURRENT_LIST_DIR}/man_lint.cmake)

# The file man opens for NAME in SECTION.
function(page_of section name out)
	execute_process(COMMAND ${MAN} -M ${manpath} -w ${section} ${name}
		RESULT_VARIABLE status OUTPUT_VARIABLE path ERROR_VARIABLE error
		OUTPUT_STRIP_TRAILING_WHITESPACE)
	if(NOT status EQUAL 0)
		message(FATAL_ERROR "man -M ${manpath} ${section} ${name} finds no page (${status}): ${error}")
	endif()
	set(${out} ${path} PARENT_SCOPE)
endfunction()

foreach(program IN ITEMS vx-server vx-client)
	page_of(1 ${program} path)
	if(NOT path STREQUAL "${manpath}/man1/${program}.1")
		message(FATAL_ERROR "man 1 ${program} opens ${path}")
	endif()
endforeach()

# The functions libvx(3) declares, read from its own synopsis, so that a
# function the headers and the page do not both name shows up below.
file(STRINGS ${manpath}/man3/libvx.3 synopsis REGEX "^\\.B [^(]*[ *]vx_[a-z0-9_]+\\(")
set(documented)
foreach(line IN LISTS synopsis)
	string(REGEX MATCH "vx_[a-z0-9_]+\\(" function "${line}")
	string(REGEX REPLACE "\\($" "" function "${function}")
	list(APPEND documented ${function})
	page_of(3 ${function} path)
	if(NOT path STREQUAL "${manpath}/man3/libvx.3")
		message(FATAL_ERROR "man 3 ${function} opens ${path}, not libvx(3)")
	endif()
endforeach()
list(FIND documented vx_printf at)
if(at EQUAL -1)
	message(FATAL_ERROR "no vx_printf in the synopsis of libvx(3): ${documented}")
endif()

file(GLOB stubs RELATIVE ${manpath}/man3 ${manpath}/man3/vx_*.3)
list(TRANSFORM stubs REPLACE "\\.3$" "")
list(SORT stubs)
list(SORT documented)
if(NOT stubs STREQUAL documented)
	message(FATAL_ERROR "pages installed for ${stubs}\nbut libvx(3) declares ${documented}")
endif()

# And the page itself, as man 3 vx_printf shows it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
	${MAN} --warnings -E UTF-8 -M ${manpath} 3 vx_printf
	RESULT_VARIABLE status OUTPUT_VARIABLE shown ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL ""
		OR NOT shown MATCHES "RETURN VALUE" OR NOT shown MATCHES "EOVERFLOW")
	message(FATAL_ERROR "man 3 vx_printf (${status}):\n${warnings}\n${shown}")
endif()

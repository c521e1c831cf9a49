# Run by ctest: build the Debian package of the build tree as make deb does,
# and hold it against the tree installed by cmake --install under /usr
# (staged in a scratch directory) and against what Debian's policy asks:
# every installed file packed, the manual pages compressed by gzip -9n and
# their `.so` links resolving, the programs stripped and the library without
# debug information (both still working), every other file byte for byte;
# the copyright in the machine-readable form with LICENSE's text, the
# changelog from CHANGELOG, directories 0755, files 0644, programs 0755, all
# root's; an Installed-Size that is the data's; the package named vx, of the
# project's version, its dependencies computed.

# CPack needs dpkg-shlibdeps and file to compute the dependencies.
foreach(tool IN ITEMS dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file gzip readelf)
	find_program(path_of_${tool} ${tool})
	if(NOT path_of_${tool})
		message("SKIPPED: ${tool} is not installed")
		return()
	endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

# What COMMAND writes on standard output; the test fails if it fails.
function(output_of out)
	execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
		OUTPUT_VARIABLE text ERROR_VARIABLE error)
	if(NOT status EQUAL 0)
		message(FATAL_ERROR "${ARGN} failed (${status}): ${error}")
	endif()
	set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text of a file that gzip -9n compressed: no name and no time stamp
# in its header, the best compression.
function(gunzipped file out)
	file(READ ${file} header HEX LIMIT 10)
	if(NOT header MATCHES "^1f8b08000000000002")
		message(FATAL_ERROR "not compressed as gzip -9n does: ${file} (${header})")
	endif()
	output_of(text gzip -dc ${file})
	set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Fails where readelf shows a section of the packed FILE whose name PATTERN
# matches (after its dot).
function(lacks_sections file pattern)
	output_of(sections readelf -S --wide ${unpacked}/${file})
	if(sections MATCHES " (\\.${pattern}) ")
		message(FATAL_ERROR "packed with its ${CMAKE_MATCH_1} section: ${file}")
	endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
run(${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${WORK}/package)
file(GLOB deb ${WORK}/package/*.deb)
list(LENGTH deb count)
if(NOT count EQUAL 1)
	message(FATAL_ERROR "cpack made ${count} packages: ${deb}")
endif()

set(ENV{DESTDIR} ${WORK}/root)
run(${CMAKE_COMMAND} --install ${BUILD} --prefix /usr)
unset(ENV{DESTDIR})
files_under(${WORK}/root installed)
run(dpkg-deb -x ${deb} ${WORK}/unpacked)
set(unpacked ${WORK}/unpacked)
set(doc usr/share/doc/vx)

# "-rw-r--r-- root/root 1756 2026-12-30 12:00 ./usr/include/libvx.h": each
# entry root's, with the mode of its kind; the paths of the files kept, and
# dpkg's count of their size (each file in whole KiB, one a directory).
output_of(listing dpkg-deb -c ${deb})
string(REPLACE "\n" ";" lines "${listing}")
set(packed "")
set(kib 0)
foreach(line IN LISTS lines)
	if(NOT line MATCHES "^([^ ]+) +([^ ]+) +([0-9]+) +[^ ]+ +[^ ]+ +\\./(.*)$")
		continue()
	endif()
	set(mode ${CMAKE_MATCH_1})
	set(owner ${CMAKE_MATCH_2})
	set(size ${CMAKE_MATCH_3})
	set(path ${CMAKE_MATCH_4})
	if(path MATCHES "/$")
		set(want drwxr-xr-x)
		math(EXPR kib "${kib} + 1")
	else()
		list(APPEND packed ${path})
		set(want -rw-r--r--)
		if(path MATCHES "^usr/bin/")
			set(want -rwxr-xr-x)
		endif()
		math(EXPR kib "${kib} + (${size} + 1023) / 1024")
	endif()
	if(NOT mode STREQUAL want OR NOT owner STREQUAL "root/root")
		message(FATAL_ERROR "packed as ${mode} ${owner}, not ${want} root/root: ${path}")
	endif()
endforeach()

# What the install put, the manual pages compressed, with the documents.
set(expected ${installed})
list(TRANSFORM expected APPEND .gz REGEX "^usr/share/man/")
list(APPEND expected ${doc}/copyright ${doc}/changelog.gz)
list(SORT expected)
list(SORT packed)
if(NOT packed STREQUAL expected)
	set(only_packed ${packed})
	list(REMOVE_ITEM only_packed ${expected})
	set(only_expected ${expected})
	list(REMOVE_ITEM only_expected ${packed})
	message(FATAL_ERROR "the package is not the install in Debian's forms:\n"
		"  only in the package: ${only_packed}\n  only expected: ${only_expected}")
endif()

# A page the install put, as packed: the same text, compressed; a page that
# only sources another names one the package holds.
function(check_page file)
	gunzipped(${unpacked}/${file}.gz text)
	file(READ ${WORK}/root/${file} want)
	if(NOT text STREQUAL want)
		message(FATAL_ERROR "packed unlike its install: ${file}")
	endif()
	if(NOT text MATCHES "^\\.so ([^\n]+)\n")
		return()
	endif()
	if(NOT EXISTS ${unpacked}/usr/share/man/${CMAKE_MATCH_1}.gz)
		message(FATAL_ERROR "${file} sources ${CMAKE_MATCH_1}, which the package lacks")
	endif()
endfunction()

# Without a symbol table or debug information, and still the program.
function(check_program file)
	lacks_sections(${file} "(symtab|debug_[a-z]+)")
	get_filename_component(program ${file} NAME)
	output_of(version ${unpacked}/${file} --version)
	if(NOT version MATCHES "^${program} \\(vx\\) ${VERSION}\n$")
		message(FATAL_ERROR "${file} --version, as packed, wrote: ${version}")
	endif()
endfunction()

# Without debug information, its symbols kept for the linker.
function(check_archive file)
	lacks_sections(${file} "debug_[a-z]+")
	output_of(symbols readelf --syms --wide ${unpacked}/${file})
	if(NOT symbols MATCHES "GLOBAL +DEFAULT +[0-9]+ vx_printf\n")
		message(FATAL_ERROR "${file} as packed defines no vx_printf")
	endif()
endfunction()

function(check_same file)
	file(SHA256 ${WORK}/root/${file} want)
	file(SHA256 ${unpacked}/${file} got)
	if(NOT got STREQUAL want)
		message(FATAL_ERROR "packed unlike its install: ${file}")
	endif()
endfunction()

foreach(file IN LISTS installed)
	if(file MATCHES "^usr/share/man/")
		check_page(${file})
	elseif(file MATCHES "^usr/bin/")
		check_program(${file})
	elseif(file MATCHES "\\.a$")
		check_archive(${file})
	else()
		check_same(${file})
	endif()
endforeach()

# The pages as man shows them from the package's tree: each function's
# page is libvx(3).
find_program(MAN man)
if(MAN)
	function(shown section name out)
		execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
			${MAN} --warnings -M ${unpacked}/usr/share/man ${section} ${name}
			RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
		if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR text STREQUAL "")
			message(FATAL_ERROR "man ${section} ${name} from the package (${status}): ${warnings}")
		endif()
		set(${out} "${text}" PARENT_SCOPE)
	endfunction()
	shown(1 vx-server ignored)
	shown(1 vx-client ignored)
	shown(3 libvx library)
	file(GLOB stubs RELATIVE ${unpacked}/usr/share/man/man3 ${unpacked}/usr/share/man/man3/vx_*.3.gz)
	foreach(stub IN LISTS stubs)
		string(REGEX REPLACE "\\.3\\.gz$" "" name ${stub})
		shown(3 ${name} text)
		if(NOT text STREQUAL library)
			message(FATAL_ERROR "man 3 ${name} from the package is not libvx(3):\n${text}")
		endif()
	endforeach()
else()
	message("man is not installed: the package's pages are checked, not read with man")
endif()

# The copyright in Debian's machine-readable form, its licence LICENSE's.
file(READ ${unpacked}/${doc}/copyright copyright)
foreach(part IN ITEMS
		"^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n"
		"\nUpstream-Name: vx\n"
		"\n\nFiles: \\*\nCopyright: [0-9]+(-[0-9]+)? the vx authors\nLicense: Expat\n [^\n]")
	if(NOT copyright MATCHES "${part}")
		message(FATAL_ERROR "the package's copyright lacks ${part}:\n${copyright}")
	endif()
endforeach()
string(REGEX MATCH "\nLicense: Expat\n(( [^\n]*\n)+)$" ignored "${copyright}")
string(REPLACE "\n .\n" "\n\n" text "${CMAKE_MATCH_1}")
string(REGEX REPLACE "(^|\n) " "\\1" text "${text}")
file(READ ${SOURCE}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" at)
string(SUBSTRING "${licence}" ${at} -1 licence)
if(at EQUAL -1 OR NOT text STREQUAL licence)
	message(FATAL_ERROR "the package's copyright does not hold LICENSE's text:\n${text}")
endif()

# The changelog of a native package, CHANGELOG's, of this version.
gunzipped(${unpacked}/${doc}/changelog.gz changelog)
file(READ ${SOURCE}/CHANGELOG want)
if(NOT changelog STREQUAL want)
	message(FATAL_ERROR "${doc}/changelog.gz is not CHANGELOG")
endif()
# dpkg-parsechangelog only warns of a line out of form, and exits 0.
execute_process(COMMAND dpkg-parsechangelog -l ${SOURCE}/CHANGELOG
	RESULT_VARIABLE status OUTPUT_VARIABLE entry ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT entry MATCHES "^Source: vx\nVersion: ${VERSION}\n")
	message(FATAL_ERROR "CHANGELOG's latest entry is not a well-formed one of vx ${VERSION} (${status}):\n"
		"${warnings}${entry}")
endif()

output_of(fields dpkg-deb -f ${deb} Package Version Depends Maintainer Installed-Size)
foreach(field IN ITEMS "Package: vx\n" "Version: ${VERSION}\n" "Depends: [^\n]*libc6 "
		"Maintainer: [^\n]+ <[^>]+@[^>]+>\n" "Installed-Size: [0-9]+\n")
	if(NOT fields MATCHES "${field}")
		message(FATAL_ERROR "the package's fields lack ${field}:\n${fields}")
	endif()
endforeach()
# The programs throw nothing and ask no object its type: they need the C
# library alone, as a C program would (but for the sanitizers' runtimes).
if(NOT SANITIZED AND fields MATCHES "libstdc")
	message(FATAL_ERROR "the programs need the C++ runtime:\n${fields}")
endif()
# CPack counts bytes, dpkg whole KiB a file: the two agree within a tenth.
string(REGEX MATCH "Installed-Size: ([0-9]+)" ignored "${fields}")
set(size ${CMAKE_MATCH_1})
math(EXPR slack "${kib} / 10 + 4")
math(EXPR off "${size} - ${kib}")
if(off GREATER slack OR off LESS -${slack})
	message(FATAL_ERROR "Installed-Size ${size} KiB, where the data takes ${kib} KiB")
endif()

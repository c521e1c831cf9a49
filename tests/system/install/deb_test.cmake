# Run by ctest: build the Debian package of the build tree as make deb does,
# and hold it against the tree installed by cmake --install under /usr
# (staged in a scratch directory): the same files, byte for byte; the
# package named vx, of the project's version, its dependencies computed.

# CPack needs the last two to compute the dependencies.
foreach(tool IN ITEMS dpkg-deb dpkg-shlibdeps file)
	find_program(path_of_${tool} ${tool})
	if(NOT path_of_${tool})
		message("SKIPPED: ${tool} is not installed")
		return()
	endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

# What dpkg-deb -OPTION says of the package.
function(dpkg_deb option out)
	execute_process(COMMAND dpkg-deb ${option} ${ARGN} RESULT_VARIABLE status
		OUTPUT_VARIABLE text ERROR_VARIABLE error)
	if(NOT status EQUAL 0)
		message(FATAL_ERROR "dpkg-deb ${option} ${ARGN} failed (${status}): ${error}")
	endif()
	set(${out} "${text}" PARENT_SCOPE)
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

# "-rw-r--r-- root/root 1756 2026-12-30 12:00 ./usr/include/libvx.h": the
# path of each line that is not a directory's.
dpkg_deb(-c listing ${deb})
string(REPLACE "\n" ";" lines "${listing}")
set(packed "")
foreach(line IN LISTS lines)
	if(line MATCHES "^[^d][^ ]* +[^ ]+ +[0-9]+ +[^ ]+ +[^ ]+ +\\./(.*)$")
		list(APPEND packed ${CMAKE_MATCH_1})
	endif()
endforeach()
list(SORT packed)
if(NOT packed STREQUAL installed)
	set(only_packed ${packed})
	list(REMOVE_ITEM only_packed ${installed})
	set(only_installed ${installed})
	list(REMOVE_ITEM only_installed ${packed})
	message(FATAL_ERROR "the package and the install differ:\n"
		"  only in the package: ${only_packed}\n  only installed: ${only_installed}")
endif()

run(dpkg-deb -x ${deb} ${WORK}/unpacked)
foreach(file IN LISTS installed)
	file(SHA256 ${WORK}/root/${file} want)
	file(SHA256 ${WORK}/unpacked/${file} got)
	if(NOT got STREQUAL want)
		message(FATAL_ERROR "packed unlike its install: ${file}")
	endif()
endforeach()

dpkg_deb(-f fields ${deb} Package Version Depends Maintainer)
foreach(field IN ITEMS "Package: vx\n" "Version: ${VERSION}\n" "Depends: [^\n]*libc6 " "Maintainer: [^\n]+ <[^>]+@[^>]+>\n")
	if(NOT fields MATCHES "${field}")
		message(FATAL_ERROR "the package's fields lack ${field}:\n${fields}")
	endif()
endforeach()

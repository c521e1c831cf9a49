# Run by ctest: install the build tree as make install does, into a fresh
# prefix beside a file of someone else's, then make uninstall: not one of
# the installed files is left, and the other file is; a second make
# uninstall says in one line that there is nothing to remove.  Once into
# the prefix itself, once staged under DESTDIR, where the uninstall must
# look without being told.

include(${CMAKE_CURRENT_LIST_DIR}/steps.cmake)

# The make of the test's own, outside the jobserver of the make that runs
# the tests.
unset(ENV{MAKEFLAGS})
unset(ENV{MAKELEVEL})
set(list ${WORK}/installed_files.txt)
file(REMOVE_RECURSE ${WORK})
foreach(stage IN ITEMS "" ${WORK}/stage)
	set(root ${stage}${WORK}/prefix)
	set(others bin/someone-elses)
	file(WRITE ${root}/${others} "not ours\n")
	set(ENV{DESTDIR} ${stage})
	run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
	run(${CMAKE_COMMAND} -DMANIFEST=${BUILD}/install_manifest.txt -DLIST=${list}
		-P ${SOURCE}/packaging/keep_installed.cmake)
	unset(ENV{DESTDIR})
	files_under(${root} installed)
	list(LENGTH installed count)
	if(count LESS 10 OR NOT EXISTS ${root}/bin/vx-server)
		message(FATAL_ERROR "the install put only: ${installed}")
	endif()

	run(${MAKE} -C ${SOURCE} uninstall INSTALLED=${list})
	files_under(${root} left)
	if(NOT left STREQUAL others)
		message(FATAL_ERROR "after make uninstall, ${root} holds: ${left}")
	endif()
	if(EXISTS ${list})
		message(FATAL_ERROR "make uninstall left its list: ${list}")
	endif()

	# Again, as a user would run it in the checkout: one line, success.
	execute_process(COMMAND ${MAKE} uninstall INSTALLED=${list} WORKING_DIRECTORY ${SOURCE}
		RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
	if(NOT status EQUAL 0 OR NOT said MATCHES "^-- Nothing to uninstall: [^\n]*\n$")
		message(FATAL_ERROR "a second make uninstall exited ${status} and wrote:\n${said}")
	endif()
endforeach()

# Run by make uninstall: removes every file LIST names, a line each as
# cmake --install says what it puts, then LIST itself.  Directories stay:
# bin, lib or share/man may hold other packages' files, and which of them
# the install made is not known.  A file already gone is said and passed
# over; one that cannot be removed fails the uninstall, once every other
# has been removed.

# No list: no make install since the last make uninstall, or none at all.
# Nothing is left to remove, which is said in one line and is no failure.
if(NOT EXISTS "${LIST}")
	message(STATUS "Nothing to uninstall: ${LIST}, which make install writes, is not there")
	return()
endif()
file(STRINGS "${LIST}" files)
set(left "")
foreach(file IN LISTS files)
	if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
		message(STATUS "Already gone: ${file}")
		continue()
	endif()
	message(STATUS "Removing: ${file}")
	file(REMOVE "${file}")
	if(EXISTS "${file}" OR IS_SYMLINK "${file}")
		list(APPEND left "${file}")
	endif()
endforeach()
if(left)
	list(JOIN left ", " left)
	message(FATAL_ERROR "could not remove: ${left}")
endif()
file(REMOVE "${LIST}")

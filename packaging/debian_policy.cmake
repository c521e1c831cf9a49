# Run by cpack once it has installed the tree into its staging directory,
# before it packs: makes that install what Debian's policy asks of a
# package, where make install keeps a developer's forms.  Manual pages
# compressed (a page that is only `.so man3/libvx.3` still resolves: man
# looks for the compressed page too), programs stripped, the library
# without debug information, the copyright and the changelog in
# /usr/share/doc/PACKAGE, and the same modes whatever the umask.  CPack
# counts Installed-Size and the md5sums on what this leaves.
set(usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${usr}/share/doc/${CPACK_PACKAGE_NAME}")

function(run)
	execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error)
	if(NOT status EQUAL 0)
		message(FATAL_ERROR "${ARGN} failed (${status}): ${error}")
	endif()
endfunction()

# -n: no name or time stamp inside, so that the same page packs the same.
function(compress)
	run(gzip -9n -f ${ARGN})
endfunction()

file(GLOB programs "${usr}/${CPACK_VX_BINDIR}/*")
file(GLOB_RECURSE archives "${usr}/*.a")
file(GLOB pages "${usr}/${CPACK_VX_MANDIR}/man*/*")

run(${CPACK_VX_STRIP} --strip-unneeded --remove-section=.comment --remove-section=.note ${programs})
run(${CPACK_VX_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
	--enable-deterministic-archives ${archives})
compress(${pages})

# The copyright in Debian's machine-readable form, from LICENSE: its
# copyright line, then the licence's text, every line indented by one
# space and an empty one written as " .".
file(READ "${CPACK_VX_LICENSE}" licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(Permission is hereby granted.*[^\n])\n*$")
	message(FATAL_ERROR "${CPACK_VX_LICENSE} is not the MIT licence with one copyright line")
endif()
set(holders "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " text "${text}")
file(WRITE "${doc}/copyright" "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${holders}
License: Expat
 ${text}
")

# A native package's changelog, as changelog.gz.
file(COPY_FILE "${CPACK_VX_CHANGELOG}" "${doc}/changelog")
compress("${doc}/changelog")

file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}"
	FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
	DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
		WORLD_READ WORLD_EXECUTE)
file(CHMOD ${programs} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
	WORLD_READ WORLD_EXECUTE)

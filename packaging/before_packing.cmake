# Read by cpack before it packs.  Without dpkg-shlibdeps, CPack would make
# a package that depends on nothing, saying so in a line easily missed: it
# makes none.
find_program(VX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT VX_DPKG_SHLIBDEPS)
	message(FATAL_ERROR "dpkg-shlibdeps (package dpkg-dev) is missing: "
		"the package's dependencies cannot be computed; no package made")
endif()

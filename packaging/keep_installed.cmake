# Run by make install after cmake --install: keeps CMake's list of the
# files just installed, DESTDIR before each, as LIST.  Every install from
# the tree writes CMake's list again (make deb's, the tests'), so make
# uninstall reads this copy: the last make install's.
file(STRINGS "${MANIFEST}" files)
list(TRANSFORM files PREPEND "$ENV{DESTDIR}")
list(JOIN files "\n" text)
file(WRITE "${LIST}" "${text}\n")

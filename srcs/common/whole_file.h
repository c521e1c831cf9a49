#ifndef WHOLE_FILE_H
#define WHOLE_FILE_H

#include <stddef.h>

// Everything fd gives until its end, NUL-terminated, from malloc, and how
// many bytes that is, zero bytes in it counted: a message file, a pipe, or
// a file of /proc, which reports no size.  Null, with errno set, when a
// read fails or memory runs out.
char *read_whole(int fd, size_t *length);

#endif

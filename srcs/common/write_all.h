#ifndef WRITE_ALL_H
#define WRITE_ALL_H

#include <stddef.h>
#include <sys/uio.h>

// Everything given, written out to fd: a write cut short is finished, one
// interrupted by a signal retried, and a full non-blocking descriptor
// waited on until it takes more.  Returns 0, or the errno of the failure;
// errno itself may have changed either way.

// parts are changed as they go out.
int write_all(int fd, struct iovec *parts, int count);
int write_all(int fd, const char *text, size_t size);

#endif

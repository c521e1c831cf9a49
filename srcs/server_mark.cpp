#include "server_mark.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "proc_reader.h"

// The link /proc/PID/fd shows for the mark: a memfd's name, prefixed and
// marked deleted by the kernel.
static const char mark_name[] = "vx-server";
static const char mark_link[] = "/memfd:vx-server (deleted)";

bool hold_mark(void)
{
	return memfd_create(mark_name, MFD_CLOEXEC) >= 0;
}

static bool is_mark(const char *, const char *link, void *)
{
	return !strcmp(link, mark_link);
}

bool has_mark(pid_t pid)
{
	return find_descriptor(pid, is_mark, nullptr);
}

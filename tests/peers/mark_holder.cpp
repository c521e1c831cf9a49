// A process that holds the server's mark, or a file of its name, and is
// no server: it leaves the user signals to their default action, which
// kills it, and sleeps until SIGTERM, on which it exits 0.
// It writes its PID line once set up.
//
//     mark_holder hold SERVER     the server's own mark, opened through
//                                 /proc/SERVER/fd as any process of the
//                                 user may
//     mark_holder namesake        an empty memfd of the mark's name
//     mark_holder copy SERVER     a memfd of the mark's name holding a
//                                 copy of the server's mark, which names
//                                 the server

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "peer_wire.h"

namespace {

const char mark_name[] = "vx-server";
const char mark_link[] = "/memfd:vx-server (deleted)";

// The server's mark, opened through its /proc/PID/fd; -1 when it has none.
int open_servers_mark(const char *server)
{
	std::string fds = std::string("/proc/") + server + "/fd";
	DIR *dir = opendir(fds.c_str());
	int mark = -1;

	for (struct dirent *fd; dir && mark < 0 && (fd = readdir(dir));) {
		std::string path = fds + "/" + fd->d_name;
		char link[256];
		ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
		if (length < 0)
			continue;
		link[length] = '\0';
		if (!strcmp(link, mark_link))
			mark = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	}
	if (dir)
		closedir(dir);
	return mark;
}

// A memfd of the mark's name, holding what from holds if it is a file.
int namesake(int from)
{
	int fd = memfd_create(mark_name, MFD_CLOEXEC);
	char block[4096];
	ssize_t got = from >= 0 ? pread(from, block, sizeof block, 0) : 0;

	if (fd < 0 || got < 0 || (got > 0 && write(fd, block, static_cast<size_t>(got)) != got))
		return -1;
	return fd;
}

int held(int ac, char **av)
{
	std::string mode = ac > 1 ? av[1] : "";

	if (mode == "hold" && ac == 3)
		return open_servers_mark(av[2]);
	if (mode == "namesake" && ac == 2)
		return namesake(-1);
	if (mode == "copy" && ac == 3) {
		// The copy alone: the server's own is not kept.
		int servers = open_servers_mark(av[2]);
		int fd = servers >= 0 ? namesake(servers) : -1;
		if (servers >= 0)
			close(servers);
		return fd;
	}
	return -1;
}

void ended(int)
{
	_exit(0);
}

} // namespace

// Not in sigwait: a process asleep there cannot be told from one that
// waits for the user signals, and would be refused for that alone.
int main(int ac, char **av)
{
	if (held(ac, av) < 0) {
		fprintf(stderr, "usage: mark_holder hold SERVER | namesake | copy SERVER\n");
		return 2;
	}
	signal(SIGTERM, ended);
	peer::announce_pid();
	for (;;)
		pause();
}

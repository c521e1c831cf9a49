// placed CPU CALLS PIDFDS PROGRAM [ARGS...]: runs PROGRAM bound to CPU (-1:
// as placed itself is), its affinity calls working or failing as CALLS
// says (work, set, all), its pidfd calls as PIDFDS says (pidfd, nopidfd).
// See placement.h.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "placement.h"

int main(int ac, char **av)
{
	placement where;

	if (ac < 5) {
		std::fputs("usage: placed CPU work|set|all pidfd|nopidfd PROGRAM [ARGS...]\n", stderr);
		return 2;
	}
	where.cpu = std::atoi(av[1]);
	if (!std::strcmp(av[2], "set"))
		where.calls = affinity_calls::set_fails;
	else if (!std::strcmp(av[2], "all"))
		where.calls = affinity_calls::all_fail;
	where.no_pidfds = !std::strcmp(av[3], "nopidfd");
	if (!place(where)) {
		std::perror("placed");
		return 126;
	}
	execv(av[4], av + 4);
	std::perror("placed: exec");
	return 127;
}

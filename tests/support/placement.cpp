/*
 * Ties the calling process to a CPU and makes chosen system calls fail through a seccomp filter;
 * both last across an exec. That is why placed can wrap a command in a helper program which takes
 * the placement as arguments. The remaining functions read back which CPUs a process may use.
 */
#include "placement.h"

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#if defined(__x86_64__)
#define VX_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define VX_AUDIT_ARCH AUDIT_ARCH_AARCH64
#endif

// A seccomp filter: the affinity calls fail with EPERM, as where a cpuset
// or a container forbids them, and the pidfd calls with ENOSYS when asked;
// every other call goes through.
static bool make_calls_fail(const placement &where)
{
#ifdef VX_AUDIT_ARCH
	// No system call has this number: a comparison with it never matches.
	constexpr unsigned nothing = 0xffffffffu;
	unsigned set = where.calls != affinity_calls::work ? SYS_sched_setaffinity : nothing;
	unsigned get = where.calls == affinity_calls::all_fail ? SYS_sched_getaffinity : nothing;
	unsigned open = where.no_pidfds ? SYS_pidfd_open : nothing;
	unsigned send = where.no_pidfds ? SYS_pidfd_send_signal : nothing;
	// Jump offsets count the instructions to skip, so adding or moving a line means redoing them.
	// The test for set, at index 3, skips 5 and lands on 9, EPERM; the one for open, at 5, skips 1
	// and lands on 7, ENOSYS. Call numbers differ between architectures, so a foreign one goes
	// from index 1 straight to 8, allowed.
	struct sock_filter code[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, VX_AUDIT_ARCH, 0, 6),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, set, 5, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, get, 4, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, open, 1, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, send, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
	};
	struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};

	// An unprivileged process may install a filter only after this, so the order matters.
	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
	       prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
	(void)where;
	errno = ENOSYS;
	return false;
#endif
}

bool place(const placement &where)
{
	// Done before the filter goes in, which may forbid this very call.
	if (where.cpu >= 0) {
		cpu_set_t one;
		CPU_ZERO(&one);
		CPU_SET(where.cpu, &one);
		if (sched_setaffinity(0, sizeof one, &one) == -1)
			return false;
	}
	return (where.calls == affinity_calls::work && !where.no_pidfds) || make_calls_fail(where);
}

std::vector<std::string> placed(const placement &where, const std::vector<std::string> &argv)
{
	// Indexed by the value of calls, so the order must follow affinity_calls.
	static const char *const fails[] = {"work", "set", "all"};

	if (where.cpu < 0 && where.calls == affinity_calls::work && !where.no_pidfds)
		return argv;
	std::vector<std::string> full = {VX_PLACED_PATH, std::to_string(where.cpu),
					 fails[static_cast<int>(where.calls)],
					 where.no_pidfds ? "nopidfd" : "pidfd"};

	full.insert(full.end(), argv.begin(), argv.end());
	return full;
}

std::vector<int> affinity_of(int pid)
{
	cpu_set_t set;
	std::vector<int> cpus;

	// A failed query gives an empty list.
	if (sched_getaffinity(pid, sizeof set, &set) == -1)
		return cpus;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		if (CPU_ISSET(cpu, &set))
			cpus.push_back(cpu);
	return cpus;
}

std::vector<int> allowed_cpus()
{
	return affinity_of(0);
}

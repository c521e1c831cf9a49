// The clients' line on its own, with holders forked by the test and
// waiters that are forked too, each with its own lock file descriptor as
// separate clients have.  The waiters read a clock of the test's that
// runs twenty times as fast as the real one, and pass a stuck holder
// after a bound of their own, so that a bound of many seconds takes a
// fraction of one.

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "empty_handler.h"
#include "forked.h"
#include "monotonic.h"
#include "private_namespaces.h"
#include "turnstile.h"

namespace {

using vx_test::PrintTo;

// The test's clock: scale of its seconds to real ones, the waiters' bound
// in its seconds, and how long a waiter waits in all before it gives up.
constexpr int speed = 20;
constexpr int bound = 10;
constexpr int give_up = 4 * bound;
// How often a waiter looks up, in real milliseconds: twice a test second.
constexpr long tick_ms = 1000 / speed / 2;

struct timespec origin;

// The test's time since origin, in its milliseconds.
long test_ms(const struct timespec &now)
{
	long real_ms = (now.tv_sec - origin.tv_sec) * 1000 + (now.tv_nsec - origin.tv_nsec) / 1000000;
	return real_ms * speed;
}

struct timespec test_now()
{
	long ms = test_ms(monotonic_now());
	return {ms / 1000, (ms % 1000) * 1000000};
}

// A timer that cuts the lock waits short, as the client's does.
void start_ticking()
{
	struct sigaction action = {};
	struct itimerval every = {{0, tick_ms * 1000}, {0, tick_ms * 1000}};

	action.sa_handler = empty_handler<int>;
	sigemptyset(&action.sa_mask);
	sigaction(SIGALRM, &action, nullptr);
	setitimer(ITIMER_REAL, &every, nullptr);
}

// What each waiter says, one line at a time through one pipe: its name,
// the event and the test's time.
struct report {
	char who;
	std::string event;
	long ms;
};

class line_file {
public:
	line_file()
	{
		char made[] = "/tmp/vx-line-test-XXXXXX";
		if (mkdtemp(made))
			dir_ = made;
		path_ = dir_ + "/vx-turnstile";
		close(::open(path_.c_str(), O_CREAT | O_RDWR, 0600));
		if (pipe(reports_) == -1)
			reports_[0] = reports_[1] = -1;
	}
	~line_file()
	{
		std::error_code ignored;

		close(reports_[0]);
		close(reports_[1]);
		std::filesystem::remove_all(dir_, ignored);
	}

	// The line as a new client sees it: a descriptor of its own.
	t_turnstile open(int mode = O_RDWR) const { return line_in(::open(path_.c_str(), mode | O_CLOEXEC), 0); }

	void say(char who, const char *event) const
	{
		std::string line = std::string(1, who) + " " + event + " " +
				   std::to_string(test_ms(monotonic_now())) + "\n";
		(void)!write(reports_[1], line.data(), line.size());
	}

	// The next report, or event "none" after timeout.
	report next(std::chrono::milliseconds timeout = 30s)
	{
		struct pollfd ready = {reports_[0], POLLIN, 0};

		while (pending_.find('\n') == std::string::npos) {
			char chunk[256];
			if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1)
				return {'?', "none", 0};
			ssize_t got = read(reports_[0], chunk, sizeof chunk);
			if (got <= 0)
				return {'?', "none", 0};
			pending_.append(chunk, static_cast<size_t>(got));
		}
		std::string line = pending_.substr(0, pending_.find('\n'));
		pending_.erase(0, line.size() + 1);
		size_t space = line.rfind(' ');
		return {line[0], line.substr(2, space - 2), std::stol(line.substr(space + 1))};
	}

private:
	std::string dir_, path_, pending_;
	int reports_[2];
};

// A waiter: joins, says so, waits for its turn looking ahead at every
// tick, says when it came (or that it gave up), holds it a moment and
// leaves.
bool wait_in_line(const line_file &file, char who)
{
	t_turnstile line = file.open();
	bool told = false;
	struct timespec until = seconds_after(test_now(), give_up);

	start_ticking();
	for (;;) {
		turn got = wait_for_turn(line);
		if (!told && line.place >= 0) {
			file.say(who, "joined");
			told = true;
		}
		if (got == turn::mine)
			break;
		if (got == turn::no_line)
			return false;
		struct timespec now = test_now();
		if (has_passed(until, now)) {
			file.say(who, "no_turn");
			return true;
		}
		look_ahead(line, now, bound);
	}
	file.say(who, "turn");
	struct timespec hold = {0, 100 * 1000000};
	nanosleep(&hold, nullptr);
	file.say(who, "left");
	return true;
}

// Holders: each takes its byte, gives the parent its word, then sits as
// the row says.
enum class holds { place, join_lock };
enum class sits { waiting_for_server, stopped, writing, killed };

void sit(sits how)
{
	sigset_t usr1;

	sigemptyset(&usr1);
	sigaddset(&usr1, SIGUSR1);
	sigprocmask(SIG_BLOCK, &usr1, nullptr);
	if (how == sits::writing) {
		int ends[2];
		static char block[1 << 16];
		if (pipe(ends) == -1)
			return;
		for (;;)
			(void)!write(ends[1], block, sizeof block);
	}
	for (;;)
		sigwaitinfo(&usr1, nullptr);
}

bool hold(const line_file &file, holds what, sits how, forked &self)
{
	t_turnstile line = file.open();

	if (what == holds::place) {
		if (wait_for_turn(line) != turn::mine)
			return false;
	} else {
		// The first byte of a server's part guards joining.
		struct flock join = {};
		join.l_type = F_WRLCK;
		join.l_whence = SEEK_SET;
		join.l_len = 1;
		if (fcntl(line.fd, F_SETLK, &join) == -1)
			return false;
	}
	self.tell();
	sit(how);
	return true;
}

struct line_case {
	const char *name;
	holds what;
	sits how;
	bool passed;		// the waiters pass the holder
	int waiters;		// 2: the order behind it is seen too
};

class line_holder : public testing::TestWithParam<line_case> {};

TEST_P(line_holder, is_passed_only_when_stuck_on_its_own_side)
{
	const line_case &c = GetParam();
	line_file file;
	std::vector<std::unique_ptr<forked>> waiters;
	std::map<char, std::map<std::string, long>> seen;

	origin = monotonic_now();
	forked holder([&](forked &self) { return hold(file, c.what, c.how, self); });
	ASSERT_TRUE(holder.hear());
	if (c.how == sits::stopped) {
		ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);
	}
	long stuck_from = test_ms(monotonic_now());
	for (int i = 0; i < c.waiters; i++) {
		char who = static_cast<char>('A' + i);
		waiters.push_back(std::make_unique<forked>(
			[&](forked &) { return wait_in_line(file, who); }));
		if (c.what == holds::place) {
			report r = file.next();
			ASSERT_EQ(r.who, who);
			ASSERT_EQ(r.event, "joined");
		}
	}
	long gone_at = 0;
	if (c.how == sits::killed) {
		gone_at = test_ms(monotonic_now());
		holder.kill_and_reap();
	}
	for (int ended = 0; ended < c.waiters;) {
		report r = file.next(60s);
		ASSERT_NE(r.event, "none") << "the waiters said nothing more";
		seen[r.who][r.event] = r.ms;
		if (r.event == "left" || r.event == "no_turn")
			ended++;
	}
	for (auto &waiter : waiters)
		EXPECT_EQ(waiter->finish(), 0);

	if (!c.passed) {
		for (int i = 0; i < c.waiters; i++)
			EXPECT_TRUE(seen[static_cast<char>('A' + i)].count("no_turn"))
				<< "a holder that is not stuck is never passed";
		return;
	}
	ASSERT_TRUE(seen['A'].count("turn")) << "the first waiter had no turn";
	if (c.how == sits::killed)
		EXPECT_LT(seen['A']["turn"] - gone_at, bound * 1000) << "a holder gone is waited for no more";
	else
		EXPECT_GE(seen['A']["turn"] - stuck_from, bound * 1000) << "passed before the bound";
	if (c.waiters < 2)
		return;
	ASSERT_TRUE(seen['B'].count("turn")) << "the second waiter had no turn";
	EXPECT_GE(seen['B']["turn"], seen['A']["left"]) << "the order behind the holder was kept";
	EXPECT_LT(seen['B']["turn"] - seen['A']["left"], bound * 1000)
		<< "the second waiter waited the bound again";
}

const line_case line_cases[] = {
	{"waiting_for_its_server", holds::place, sits::waiting_for_server, false, 2},
	{"stopped", holds::place, sits::stopped, true, 2},
	{"killed", holds::place, sits::killed, true, 2},
	{"blocked_on_its_output", holds::place, sits::writing, true, 2},
	{"join_lock_waiting_for_its_server", holds::join_lock, sits::waiting_for_server, false, 1},
	{"join_lock_stopped", holds::join_lock, sits::stopped, true, 1},
	{"join_lock_blocked_on_its_output", holds::join_lock, sits::writing, true, 1},
};

INSTANTIATE_TEST_SUITE_P(turnstile, line_holder, testing::ValuesIn(line_cases), vx_test::case_name{});

// A joiner that comes while a passed holder is still there learns of the
// pass from those in line, at once.
TEST(turnstile, a_later_joiner_passes_a_passed_holder_at_once)
{
	line_file file;

	origin = monotonic_now();
	forked holder([&](forked &self) { return hold(file, holds::place, sits::stopped, self); });
	ASSERT_TRUE(holder.hear());
	ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);
	forked first([&](forked &) { return wait_in_line(file, 'A'); });
	std::map<std::string, long> seen;
	// Joins, passes the holder after the bound, holds its turn a moment.
	for (report r; (r = file.next()).event != "turn";)
		ASSERT_NE(r.event, "none");
	forked later([&](forked &) { return wait_in_line(file, 'B'); });
	for (int left = 0; left < 2;) {
		report r = file.next(60s);
		ASSERT_NE(r.event, "none");
		if (r.who == 'B')
			seen[r.event] = r.ms;
		if (r.event == "left" || r.event == "no_turn")
			left++;
	}
	ASSERT_TRUE(seen.count("turn") && seen.count("joined"));
	EXPECT_LT(seen["turn"] - seen["joined"], bound * 1000) << "the later joiner waited the bound again";
	EXPECT_EQ(first.finish(), 0);
	EXPECT_EQ(later.finish(), 0);
}

// What one waiter said, by event, once it has left (or given up).
std::map<std::string, long> one_waiter(line_file &file, char who)
{
	std::map<std::string, long> seen;
	forked waiter([&](forked &) { return wait_in_line(file, who); });

	for (report r; !seen.count("left") && !seen.count("no_turn");) {
		r = file.next(60s);
		if (r.event == "none")
			break;
		seen[r.event] = r.ms;
	}
	seen["status"] = waiter.finish();
	return seen;
}

// A holder stuck in its place, stopped once it holds it.
std::unique_ptr<forked> stuck_holder(const line_file &file)
{
	auto holder = std::make_unique<forked>(
		[&](forked &self) { return hold(file, holds::place, sits::stopped, self); });
	if (!holder->hear() || kill(holder->pid(), SIGSTOP) == -1)
		return nullptr;
	return holder;
}

// The pass outlives the client that made it: those who join one after
// another, each once the one before has left the line, find the holder
// passed at once, however long after.
TEST(turnstile, a_passed_holder_stays_passed_after_the_client_that_passed_it_has_left)
{
	line_file file;

	origin = monotonic_now();
	std::unique_ptr<forked> holder = stuck_holder(file);
	ASSERT_TRUE(holder);
	long stuck_from = test_ms(monotonic_now());
	for (char who : {'A', 'B', 'C'}) {
		std::map<std::string, long> seen = one_waiter(file, who);
		ASSERT_TRUE(seen.count("joined") && seen.count("turn")) << who << " had no turn";
		EXPECT_EQ(seen["status"], 0);
		if (who == 'A')
			EXPECT_GE(seen["turn"] - stuck_from, bound * 1000) << "passed before the bound";
		else
			EXPECT_LT(seen["turn"] - seen["joined"], bound * 1000)
				<< who << " waited the bound again: " << seen["turn"] - seen["joined"]
				<< " test ms";
	}
}

// The pass is the holder's own: once it has gone, whoever takes its
// place next, at its very byte, is judged anew, also a process that got
// its PID (its start time tells them apart).
struct successor_case {
	const char *name;
	bool same_pid;
};

class successor : public testing::TestWithParam<successor_case> {};

TEST_P(successor, of_a_passed_holder_is_not_passed_for_it)
{
	if (GetParam().same_pid && !inside_private_namespaces())
		return rerun_inside_private_namespaces();
	if (GetParam().same_pid && !can_choose_pids())
		GTEST_SKIP() << "this PID namespace does not let the test choose PIDs";
	line_file file;

	origin = monotonic_now();
	std::unique_ptr<forked> first = stuck_holder(file);
	ASSERT_TRUE(first);
	std::map<std::string, long> passer = one_waiter(file, 'A');
	ASSERT_TRUE(passer.count("turn")) << "the first holder was never passed";
	pid_t gone = first->pid();
	first->kill_and_reap();
	if (GetParam().same_pid) {
		ASSERT_TRUE(next_pid_will_be(gone));
	}
	std::unique_ptr<forked> next = stuck_holder(file);
	ASSERT_TRUE(next);
	if (GetParam().same_pid) {
		ASSERT_EQ(next->pid(), gone);
	}
	long stuck_from = test_ms(monotonic_now());
	std::map<std::string, long> seen = one_waiter(file, 'B');
	ASSERT_TRUE(seen.count("turn")) << "the new holder was never passed";
	EXPECT_GE(seen["turn"] - stuck_from, bound * 1000) << "the new holder was taken for the old";
}

INSTANTIATE_TEST_SUITE_P(turnstile, successor,
			 testing::Values(successor_case{"another_process", false},
					 successor_case{"a_process_on_its_pid", true}),
			 vx_test::case_name{});

// Joiners held up together by a stuck holder of the join lock pass it at
// the same moment, each writing the pass; then they take their turns
// one at a time.
TEST(turnstile, joiners_that_pass_a_stuck_join_lock_together_take_turns_one_at_a_time)
{
	line_file file;
	std::vector<std::unique_ptr<forked>> waiters;
	std::map<char, std::map<std::string, long>> seen;

	origin = monotonic_now();
	forked holder([&](forked &self) { return hold(file, holds::join_lock, sits::stopped, self); });
	ASSERT_TRUE(holder.hear());
	ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);
	long stuck_from = test_ms(monotonic_now());
	for (char who : {'A', 'B', 'C'})
		waiters.push_back(std::make_unique<forked>([&, who](forked &) { return wait_in_line(file, who); }));
	for (int ended = 0; ended < 3;) {
		report r = file.next(60s);
		ASSERT_NE(r.event, "none") << "the waiters said nothing more";
		seen[r.who][r.event] = r.ms;
		ended += r.event == "left" || r.event == "no_turn";
	}
	for (auto &waiter : waiters)
		EXPECT_EQ(waiter->finish(), 0);
	std::vector<std::pair<long, long>> turns;
	for (char who : {'A', 'B', 'C'}) {
		ASSERT_TRUE(seen[who].count("turn")) << who << " had no turn";
		EXPECT_GE(seen[who]["turn"] - stuck_from, bound * 1000) << "passed before the bound";
		turns.push_back({seen[who]["turn"], seen[who]["left"]});
	}
	std::sort(turns.begin(), turns.end());
	for (size_t i = 1; i < turns.size(); i++)
		EXPECT_GE(turns[i].first, turns[i - 1].second) << "two turns at once";
}

// A lock the kernel refuses for another reason than a wait cut short is
// no turn: the client must not send without its place.
TEST(turnstile, a_lock_that_cannot_be_taken_is_no_line)
{
	line_file file;
	t_turnstile line = file.open(O_RDONLY);

	ASSERT_GE(line.fd, 0);
	errno = 0;
	EXPECT_EQ(wait_for_turn(line), turn::no_line);
	EXPECT_EQ(errno, EBADF);
	close(line.fd);
}

// The count of places ahead, as the waiting notice gives it.
TEST(turnstile, counts_the_places_ahead)
{
	line_file file;
	t_turnstile mine = file.open();

	origin = monotonic_now();
	forked first([&](forked &self) { return hold(file, holds::place, sits::waiting_for_server, self); });
	ASSERT_TRUE(first.hear());
	forked second([&](forked &) { return wait_in_line(file, 'A'); });
	report joined = file.next();
	ASSERT_EQ(joined.event, "joined");
	EXPECT_EQ(places_ahead(mine), -1) << "not yet in line";
	start_ticking();
	EXPECT_EQ(wait_for_turn(mine), turn::not_yet);
	EXPECT_EQ(places_ahead(mine), 2);
	first.kill_and_reap();
	while (wait_for_turn(mine) == turn::not_yet)
		;
	EXPECT_EQ(places_ahead(mine), 0);
	struct itimerval off = {};
	setitimer(ITIMER_REAL, &off, nullptr);
	close(mine.fd);
	EXPECT_EQ(second.finish(), 0);
}

} // namespace

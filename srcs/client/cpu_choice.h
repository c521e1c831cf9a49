#ifndef CPU_CHOICE_H
#define CPU_CHOICE_H

// The sender's choice between keeping to one CPU and running where its
// affinity allows, made from what its answers cost, stretch by stretch,
// and nothing else: no clock, no system call, so that every sequence of
// costs can be played to it.
//
// Across two CPUs a bit costs from half as much again to eight times as
// much as on one, as measured, so a trial of the other way is paid for
// dearly.  It keeps to one CPU, and tries running free only when
// that CPU has clearly become slower than the best seen on one CPU (its
// share of the CPU taken by something else), and less often each time a
// trial loses; a trial that wins resets that.  Running free, it tries one
// CPU again now and then, on the same back-off.  A trial is timed from
// its first answer, settling included, and is given up as lost as soon
// as it cannot win any more: a losing trial costs hardly more than the
// same answers would have cost the kept way.

enum class cpu_way { one_cpu, anywhere };

class cpu_choice {
public:
	// A stretch is slower than the best seen on one CPU by this much...
	static constexpr long contended_percent = 130;
	// ...so many times in a row before it counts as contended: one
	// interrupt or one short neighbour does not.
	static constexpr int contended_stretches = 2;
	// A trial wins only when it is clearly faster, so that two ways that
	// cost the same do not make the sender change all the time.
	static constexpr long win_percent = 90;
	// Stretches of the kept way, at least, between trials: first_spacing
	// after a win or at the start, doubling with each lost trial.
	static constexpr int first_spacing = 4;
	static constexpr int last_spacing = 1024;
	// Answers in a trial.
	static constexpr int trial_bits = 64;

	// After a stretch of the kept way: the way the next stretch runs,
	// given the cost, in nanoseconds a bit, of the one just measured.
	cpu_way after_stretch(long cost);
	// After each answer of a trial: elapsed nanoseconds since the trial
	// began, over its first bits answers.  The trial's way while it goes
	// on; once decided, the way kept.
	cpu_way during_trial(long elapsed, int bits);
	cpu_way way() const { return way_; }
	// Whether the stretch running now is a trial of the other way.
	bool trying() const { return way_ != kept_; }

private:
	cpu_way win(long cost);
	cpu_way lose();
	cpu_way keep(long cost);
	bool is_contended(long cost);

	cpu_way way_ = cpu_way::one_cpu;	// the way of the stretch running now
	cpu_way kept_ = cpu_way::one_cpu;	// the way kept between trials
	long best_one_cpu_ = 0;		// the least cost seen on one CPU; 0: none
	long kept_cost_ = 0;		// the latest stretch of the kept way
	int slow_run_ = 0;		// contended stretches in a row
	int spacing_ = first_spacing;	// stretches between trials now
	int until_trial_ = first_spacing;	// stretches of the kept way still due
};

#endif

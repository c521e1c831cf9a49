#include "cpu_choice.h"

namespace {

cpu_way other(cpu_way way)
{
	return way == cpu_way::one_cpu ? cpu_way::anywhere : cpu_way::one_cpu;
}

} // namespace

cpu_way cpu_choice::after_stretch(long cost)
{
	return trying() ? during_trial(cost * trial_bits, trial_bits) : keep(cost);
}

// Lost once it has taken what the whole trial may take and still win.
cpu_way cpu_choice::during_trial(long elapsed, int bits)
{
	if (elapsed * 100 >= kept_cost_ * win_percent * trial_bits)
		return lose();
	return bits < trial_bits ? way_ : win(elapsed / bits);
}

// A trial that wins becomes the kept way, and the back-off starts afresh;
// one that loses doubles it.  Running free won against a contended CPU,
// and the scheduler has had the chance to move the sender off it: one
// CPU, where it now is, is tried at once, since running free on a
// machine like this one costs so much.
cpu_way cpu_choice::win(long cost)
{
	kept_ = way_;
	kept_cost_ = cost;
	spacing_ = first_spacing;
	if (kept_ == cpu_way::one_cpu && (best_one_cpu_ == 0 || cost < best_one_cpu_))
		best_one_cpu_ = cost;
	until_trial_ = spacing_;
	slow_run_ = 0;
	if (kept_ == cpu_way::anywhere)
		way_ = cpu_way::one_cpu;
	return way_;
}

cpu_way cpu_choice::lose()
{
	spacing_ = spacing_ * 2 < last_spacing ? spacing_ * 2 : last_spacing;
	way_ = kept_;
	until_trial_ = spacing_;
	slow_run_ = 0;
	return way_;
}

// A stretch of the kept way: once the back-off has passed, a trial when
// there is reason for one.  On one CPU the reason is evidence of
// contention; running free, nothing shows what one CPU would cost now
// but a trial.
cpu_way cpu_choice::keep(long cost)
{
	kept_cost_ = cost;
	bool reason = kept_ == cpu_way::anywhere || is_contended(cost);
	if (until_trial_ > 0)
		until_trial_--;
	if (until_trial_ == 0 && reason)
		way_ = other(kept_);
	return way_;
}

bool cpu_choice::is_contended(long cost)
{
	if (best_one_cpu_ == 0 || cost < best_one_cpu_)
		best_one_cpu_ = cost;
	slow_run_ = cost * 100 > best_one_cpu_ * contended_percent ? slow_run_ + 1 : 0;
	return slow_run_ >= contended_stretches;
}

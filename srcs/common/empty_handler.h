#ifndef EMPTY_HANDLER_H
#define EMPTY_HANDLER_H

// The one body of every handler that has nothing to do: one installed so
// that /proc shows a signal caught while it stays blocked and is taken by
// a wait, or one that only cuts a blocking call short.  It fits either
// kind of handler:
//
//     signal(SIGUSR1, empty_handler<int>);
//     action.sa_sigaction = empty_handler<int, siginfo_t *, void *>;
template <class... Arguments>
void empty_handler(Arguments...)
{
}

#endif

#ifndef COMMAND_LINE_H
#define COMMAND_LINE_H

#include <stddef.h>

// The one option grammar of both programs, read from a table of each:
// short options grouped (-qv) or apart, a value attached (-w5) or as the
// next argument (-w 5), each option at most once, long options named in
// the table (--verbose), and "--" or the first operand ending them.  A
// minus followed by a digit is an operand, a negative number, refused as
// what it stands for rather than as an option.  An option that stands
// alone (-h, --help, --version) answers only when it is the only argument.
// Every refusal is one line on standard error, "PROGRAM: why", in the
// same words for the same mistake in both programs.

struct option_name {
	char letter;		// '\0': a long option only
	const char *word;	// the long option, without its "--"; null: none
	const char *wants;	// takes a value: what the refusal says when it
				// is missing or will not do; null: takes none
	bool alone;		// answers only when it is the whole command line
};

// What an option's value does to the program's record; false when the
// value will not do.
template <class Record>
struct option_rule {
	option_name name;
	bool (*take)(Record &record, const char *value);
};

// Reads the options of av from av[1] on, calling take(index, value,
// context) for each (value null for one that takes none).  The index of
// the first operand, or 0 once a refusal has been said, program naming
// the line.
int read_options(int ac, char **av, const option_name *names, size_t count,
		 bool (*take)(size_t index, const char *value, void *context), void *context,
		 const char *program);

// The option that stands alone and is the whole command line, such as
// --help; -1 when there is none.
int answered_alone(int ac, char **av, const option_name *names, size_t count);

template <class Record, size_t count>
int read_options(int ac, char **av, const option_rule<Record> (&rules)[count], Record &record,
		 const char *program)
{
	struct context {
		const option_rule<Record> *rules;
		Record *record;
	} both = {rules, &record};
	option_name names[count];

	for (size_t i = 0; i < count; i++)
		names[i] = rules[i].name;
	auto take = [](size_t index, const char *value, void *opaque) {
		context &in = *static_cast<context *>(opaque);
		return in.rules[index].take(*in.record, value);
	};
	return read_options(ac, av, names, count, take, &both, program);
}

template <class Record, size_t count>
int answered_alone(int ac, char **av, const option_rule<Record> (&rules)[count])
{
	option_name names[count];

	for (size_t i = 0; i < count; i++)
		names[i] = rules[i].name;
	return answered_alone(ac, av, names, count);
}

// A whole number in plain decimal digits from 1 to INT_MAX (no sign, no
// space, no leading "0x"); 0 otherwise.  A process ID and a bound in
// seconds are read so.
int whole_number(const char *text);

#endif

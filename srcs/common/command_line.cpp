#include "command_line.h"

#include <limits.h>
#include <string.h>

#include "error_line.h"

namespace {

struct reading {
	int ac;
	char **av;
	const option_name *names;
	size_t count;
	bool (*take)(size_t index, const char *value, void *context);
	void *context;
	const char *program;
	unsigned long given;	// a bit for each option already taken
};

bool is_negative_number(const char *arg)
{
	return arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

bool is_option(const char *arg)
{
	return arg[0] == '-' && arg[1] && !is_negative_number(arg);
}

// One line, "PROGRAM: " and the pieces: the refusal of the command line.
template <class... Pieces>
bool refuse(const reading &r, const Pieces &...pieces)
{
	print_error(r.program, pieces...);
	return false;
}

// The option as the user wrote it: "-q" or "--verbose".
struct written {
	char text[64];

	written(const option_name &name, bool as_word) : text{'-', name.letter, '\0'}
	{
		if (as_word) {
			text[1] = '-';
			strncpy(text + 2, name.word, sizeof text - 3);
			text[sizeof text - 1] = '\0';
		}
	}
};

// Takes names[index] with value, once.
bool take_once(reading &r, size_t index, bool as_word, const char *value)
{
	const option_name &name = r.names[index];
	unsigned long bit = 1ul << index;

	if (name.alone)
		return refuse(r, written(name, as_word).text, " takes no other arguments");
	if (r.given & bit)
		return refuse(r, written(name, as_word).text, " given twice");
	r.given |= bit;
	if (name.wants && (!value || !r.take(index, value, r.context)))
		return refuse(r, name.wants);
	return name.wants || r.take(index, nullptr, r.context);
}

int find_letter(const reading &r, char letter)
{
	for (size_t i = 0; i < r.count; i++)
		if (r.names[i].letter == letter)
			return static_cast<int>(i);
	return -1;
}

int find_word(const option_name *names, size_t count, const char *word)
{
	for (size_t i = 0; i < count; i++)
		if (names[i].word && !strcmp(names[i].word, word))
			return static_cast<int>(i);
	return -1;
}

// "--word"; long options take no value.
bool read_word(reading &r, const char *arg)
{
	int index = find_word(r.names, r.count, arg + 2);

	if (index < 0 || r.names[index].wants)
		return refuse(r, "unknown option ", arg);
	return take_once(r, static_cast<size_t>(index), true, nullptr);
}

// "-qw5", or "-w" with its value in the next argument; at is the index of
// the argument, moved past what the group took.
bool read_group(reading &r, int &at)
{
	const char *arg = r.av[at];

	for (const char *letter = arg + 1; *letter; letter++) {
		int index = find_letter(r, *letter);
		const char unknown[] = {'-', *letter, '\0'};
		if (index < 0)
			return refuse(r, "unknown option ", unknown);
		const option_name &name = r.names[index];
		if (!name.wants) {
			if (!take_once(r, static_cast<size_t>(index), false, nullptr))
				return false;
			continue;
		}
		const char *value = letter[1] ? letter + 1 : at + 1 < r.ac ? r.av[++at] : nullptr;
		return take_once(r, static_cast<size_t>(index), false, value);
	}
	return true;
}

} // namespace

int read_options(int ac, char **av, const option_name *names, size_t count,
		 bool (*take)(size_t index, const char *value, void *context), void *context,
		 const char *program)
{
	reading r = {ac, av, names, count, take, context, program, 0};
	int at = 1;

	for (; at < ac && is_option(av[at]); at++) {
		const char *arg = av[at];
		if (!strcmp(arg, "--"))
			return at + 1;
		bool taken = arg[1] == '-' ? read_word(r, arg) : read_group(r, at);
		if (!taken)
			return 0;
	}
	return at;
}

int answered_alone(int ac, char **av, const option_name *names, size_t count)
{
	if (ac != 2)
		return -1;
	const char *arg = av[1];
	for (size_t i = 0; i < count; i++) {
		const option_name &name = names[i];
		bool as_letter = name.letter && arg[0] == '-' && arg[1] == name.letter && !arg[2];
		bool as_word = name.word && arg[0] == '-' && arg[1] == '-' && !strcmp(arg + 2, name.word);
		if (name.alone && (as_letter || as_word))
			return static_cast<int>(i);
	}
	return -1;
}

int whole_number(const char *text)
{
	long n = 0;

	if (!*text)
		return 0;
	for (; *text; text++) {
		if (*text < '0' || *text > '9')
			return 0;
		n = n * 10 + (*text - '0');
		if (n > INT_MAX)
			return 0;
	}
	return static_cast<int>(n);
}

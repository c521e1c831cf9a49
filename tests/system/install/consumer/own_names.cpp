// Functions of a program that happen to bear the names of libvx's own
// helpers, with the same signatures.  libvx must keep calling its own: were
// these to take their place, the formatted line in main would come out
// wrong or the program would stop here.

#include <cstdlib>

char *next_word(const char **)
{
	std::abort();
}

char *specifier(char *)
{
	std::abort();
}

char *conv_i(char, long)
{
	std::abort();
}

#ifndef USAGE_H
#define USAGE_H

#include <initializer_list>

// The lines a program writes about itself, its usage, its help and its
// version, each written whole in one call whatever its length, with
// nothing allocated.

// The program as it was invoked, which the usage names: ./client in the
// build tree, vx-client once installed; fallback when av[0] is missing or
// empty.
const char *invoked_as(int ac, char *const *av, const char *fallback);
// The pieces one after another (at most 16 of them), in one write to fd.
void write_pieces(int fd, std::initializer_list<const char *> pieces);
// "usage: PROGRAM OPERANDS\n" on fd; operands begin with their space, or
// are empty.
void write_usage(int fd, const char *program, const char *operands);
// The program's name without its directory, as the version line gives it.
const char *program_name(const char *program);
// "NAME (vx) VERSION\n" on standard output, NAME the program's name.
void write_version(const char *program);

#endif

#include "message_text.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "client_exit.h"
#include "libvx.h"
#include "whole_file.h"
#include "wire_escape.h"

namespace {

// The message kept in path, or on standard input for "-".  A message from
// a file is not bound by the kernel's limit on an argument's length.
owned_text read_message(const char *path, size_t &length)
{
	bool from_input = !vx_strcmp(path, "-");
	int fd = from_input ? 0 : open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);

	if (fd < 0)
		return nullptr;
	owned_text text(read_whole(fd, &length));
	int err = errno;
	if (!from_input)
		close(fd);
	errno = err;
	return text;
}

// The wire carries seven bits a character: a higher byte would arrive
// changed at a peer server, which knows no escapes.
const char *first_non_ascii(const char *s)
{
	while (*s && static_cast<unsigned char>(*s) < 0x80)
		s++;
	return *s ? s : nullptr;
}

// The message as our server takes it: each byte the seven bits cannot
// carry, and the escape's own lead, as an escape (wire_escape.h).  Text
// that needs none is sent as it is, bit for bit and trace for trace.
int escape_for_our_server(t_client &c, owned_text &owner)
{
	size_t size = escaped_size(c.text, c.length);

	// Every escape takes more characters than the byte it carries.
	if (size == c.length)
		return 0;
	owned_text wire(static_cast<char *>(malloc(size + 1)));
	if (!wire)
		return say_and_return(exit_lost, "cannot escape the message: ", strerror(ENOMEM),
				      "; nothing sent");
	char *at = wire.get();
	for (size_t i = 0; i < c.length; i++)
		at += escape_byte(static_cast<unsigned char>(c.text[i]), at);
	*at = '\0';
	c.text = wire.get();
	c.length = size;
	owner = std::move(wire);
	return 0;
}

} // namespace

int take_message(const char *file, char *argument, owned_text &owner, char **text)
{
	size_t length;

	if (!file) {
		*text = argument;
		return 0;
	}
	owner = read_message(file, length);
	if (!owner)
		return say_and_return(exit_refused, "cannot read ", file, ": ", strerror(errno));
	if (vx_strlen(owner.get()) != length)
		return say_and_return(exit_refused, "message byte at offset ",
				      static_cast<long>(vx_strlen(owner.get())), " is a zero byte");
	*text = owner.get();
	return 0;
}

int fit_to_server(t_client &c, const mark_look &seen, owned_text &owner)
{
	if (seen.is == mark::made)
		return escape_for_our_server(c, owner);
	if (const char *bad = first_non_ascii(c.text))
		return say_and_return(exit_refused, "message byte at offset ",
				      static_cast<long>(bad - c.text),
				      " is not 7-bit ASCII, which a peer server cannot take");
	return 0;
}

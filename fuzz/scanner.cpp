// The format scanner: next_word must cut the whole format into words that
// follow the conversion grammar, and specifier must split each conversion
// word into a flags word and a type word that put together give it back.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model.h"
#include "vx_printf_internal.h"

using namespace vx::detail;

static void check_split(const std::string &word)
{
	vx::owned_str word_copy(strdup(word.c_str()));
	if (!word_copy)
		return;
	const char *flags = word_copy.get();
	auto [kind, type] = specifier(word_copy.get());

	if (kind == split::failed)
		std::abort();
	if (kind == split::literal) {
		bool literal = word[0] != '%' || word == "%";
		bool doubled = word.compare(0, 2, "%%") == 0 && std::strcmp(flags, "%") == 0;
		if (!literal && !doubled)
			std::abort();
	} else {
		if (word[0] != '%' || word.compare(0, 2, "%%") == 0 || std::string(flags) + type.get() != word)
			std::abort();
		if (std::strlen(flags) != model_type_start(word.c_str()))
			std::abort();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string format(reinterpret_cast<const char *>(data), size);
	const char *position = format.c_str();
	std::string joined;

	for (;;) {
		const char *start = position;
		size_t length = word_length(position);
		auto [found, owned] = next_word(&position);
		if (found != scan::word)
			break;
		const char *word = owned.get();
		size_t expected = model_word_length(start);
		if (expected == 0 || std::strlen(word) != expected || length != expected
		    || position != start + expected || std::strncmp(word, start, expected) != 0)
			std::abort();
		joined += word;
		check_split(word);
	}
	if (*position != '\0' || joined != format.c_str())
		std::abort();
	return 0;
}

// vx_atoi against a plain model of its rule.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "libvx.h"
#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);

	if (vx_atoi(text.c_str()) != model_atoi(text.c_str()))
		std::abort();
	return 0;
}

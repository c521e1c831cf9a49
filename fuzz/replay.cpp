// Runs a fuzz harness over saved inputs: every file in the directories or
// files named on the command line, each once.  A harness reports a fault by
// aborting, so reaching the end means every input passed.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void replay(const std::filesystem::path &file)
{
	std::ifstream in(file, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});

	std::fprintf(stderr, "replay %s\n", file.c_str());
	LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

int main(int ac, char **av)
{
	int count = 0;

	for (int i = 1; i < ac; i++) {
		if (!std::filesystem::is_directory(av[i])) {
			replay(av[i]);
			count++;
			continue;
		}
		for (const auto &entry : std::filesystem::directory_iterator(av[i]))
			if (entry.is_regular_file()) {
				replay(entry.path());
				count++;
			}
	}
	std::fprintf(stderr, "%d inputs passed\n", count);
	return 0;
}

#include "fuzzcheck.h"
#include "options.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// orvane-pgp's option parser on any argument vector (arguments parted by NUL bytes): it fails with a reason or
// succeeds, and the pass phrase after -z never stays readable in argv.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words {"PGP.EXE"};
    words.emplace_back();
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += char(data[i]);
    }
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& word : words) {
        storage.emplace_back(word.begin(), word.end());
        storage.back().push_back('\0');
    }
    for (auto& word : storage)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    Options options;
    std::string error;
    const bool parsed = parseArguments(int(words.size()), argv.data(), &options, &error);
    FUZZ_CHECK(parsed || !error.empty());
    if (parsed) {
        // Walks the arguments as the parser does: the word after -u or -z is a value, never an option.
        for (size_t i = 1; i + 1 < words.size(); ++i) {
            if (words[i] == "-z")
                FUZZ_CHECK(std::strlen(argv[i + 1]) == 0);
            if (words[i] == "-u" || words[i] == "-z")
                ++i;
        }
    }
    return 0;
}

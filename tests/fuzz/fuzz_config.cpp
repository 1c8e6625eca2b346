#include "config.h"
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// PGP's config.txt as anyone may have written it: any text is read without harm, and it never turns on what only
// the command line may (answering every question unseen), whatever it says.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Options options;
    applyConfigText(text, &options);
    FUZZ_CHECK(!options.batchMode && !options.force);
    FUZZ_CHECK(options.command == Command::Decrypt && options.arguments.empty() && !options.userId);
    return 0;
}

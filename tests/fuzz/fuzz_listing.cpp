#include "fuzzcheck.h"
#include "keys/listing.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// The key listing parser on any text: keys come only with user IDs, and no user ID holds a line end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const KeyListing listing = parseKeyListing(text);
    FUZZ_CHECK((listing.outcome == KeyListing::Outcome::Keys) == !listing.ids.isEmpty());
    for (const QString& id : listing.ids) {
        FUZZ_CHECK(!id.isEmpty());
        FUZZ_CHECK(!id.contains(u'\n'));
    }
    return 0;
}

#include "fuzzcheck.h"
#include "platform/process/pif.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// The program-information reader on any bytes: a program it names is never empty, a title never missing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ProgramInfo info;
    if (parseProgramInfo(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &info)) {
        FUZZ_CHECK(!info.program.isEmpty());
        FUZZ_CHECK(!info.title.isEmpty());
        FUZZ_CHECK(!info.programPath(QStringLiteral("/pgp/PGP1.PIF")).isEmpty());
    }
    return 0;
}

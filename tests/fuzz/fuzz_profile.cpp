/*
 * Checks the round trip on the parsed input, then edits a copy and parses its bytes anew after
 * each change, so that every later check sees what a new reader would. Input the parser reports as
 * damaged ends the run before any check. The edits build on one another: set a value, remove it,
 * then clear its section.
 */
#include "fuzzcheck.h"
#include "platform/files/profiletext.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// The settings file reader and writer on any bytes: untouched text comes back byte for byte, and what is written
// reads back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const ProfileText text = ProfileText::parse(bytes);
    if (!text.damage().isEmpty())
        return 0;
    // A leading UTF-8 byte order mark is the one difference allowed.
    const QByteArray unchanged = bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
    FUZZ_CHECK(text.bytes() == unchanged);

    // Names and a value out of the input itself, so that they meet its sections and keys.
    const qsizetype third = bytes.size() / 3;
    // Of 30 bytes, 0 to 9 give the section, 10 to 19 the key and the rest the value.
    const QString section = profileDecode(QByteArrayView(bytes).first(qMin<qsizetype>(third, 12)));
    const QString key = profileDecode(QByteArrayView(bytes).sliced(third, qMin<qsizetype>(third, 24)));
    const QString value = profileDecode(QByteArrayView(bytes).sliced(2 * third));
    const QString sectionName = profileCanStore(section, nullptr) ? section : u"ListOfRecs"_s;
    const QString keyName = key.trimmed().isEmpty() ? u"REC# 1"_s : key;
    const std::optional<QString> otherBefore = text.value(u"Defaults"_s, u"PassphraseWarning"_s);

    ProfileText written = text;
    written.apply(sectionName, keyName, value);
    const ProfileText reread = ProfileText::parse(written.bytes());
    FUZZ_CHECK(reread.damage().isEmpty());
    if (!value.isEmpty()) {
        FUZZ_CHECK(reread.value(sectionName, keyName) == profileEscapeValue(value));
        // Names match trimmed and case-folded, so "DEFAULTS" is this section too; its entry may
        // rightly have changed.
        const bool sameEntry = sectionName.trimmed().toCaseFolded() == u"defaults"_s
            && profileEscapeKey(keyName).trimmed().toCaseFolded() == u"passphrasewarning"_s;
        if (!sameEntry)
            FUZZ_CHECK(reread.value(u"Defaults"_s, u"PassphraseWarning"_s) == otherBefore);
    }

    written.apply(sectionName, keyName, QString());
    FUZZ_CHECK(!ProfileText::parse(written.bytes()).value(sectionName, keyName));
    // A null key empties the section, and "x" must not be stored.
    written.apply(sectionName, QString(), u"x"_s);
    FUZZ_CHECK(ProfileText::parse(written.bytes()).entryCount(sectionName) == 0);
    return 0;
}

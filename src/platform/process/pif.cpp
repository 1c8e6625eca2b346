/*
 * Reads a PIF as INI-style text and extracts the program, the window title and the close-on-exit
 * choice. readProgramInfo() opens and checks the file, then passes its bytes to
 * parseProgramInfo(), which collects the [Program] entries and fills in defaults. A relative
 * program name is resolved later, by programPath(), since the parser does not know where the file
 * lies.
 */
#include "platform/process/pif.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// The [Program] section's entries, keys in lower case; the first of a repeated key counts.
QHash<QString, QString> programSection(const QString& text)
{
    QHash<QString, QString> entries;
    bool inSection = false;
    static const QRegularExpression lineEnd(u"\r\n|\r|\n"_s);
    const QStringList lines = text.split(lineEnd);
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            const qsizetype end = trimmed.indexOf(u']');
            // In "[Program]" the bracket is at 8, so mid(1, 7) gives "Program"; without a closing
            // bracket the rest of the line is the name.
            const QString name = trimmed.mid(1, end < 0 ? -1 : end - 1).trimmed();
            inSection = name.compare(u"Program"_s, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection || trimmed.startsWith(u';'))
            continue;
        // Only the first '=' separates: "Title=a=b" has the value "a=b".
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed().toLower();
        if (!key.isEmpty() && !entries.contains(key))
            entries.insert(key, line.mid(equals + 1));
    }
    return entries;
}

bool isNo(const QString& value)
{
    static const QStringList no {u"no"_s, u"n"_s, u"0"_s, u"false"_s, u"off"_s};
    return no.contains(value.trimmed().toLower());
}

} // namespace

QString ProgramInfo::programPath(const QString& pifPath) const
{
    if (QDir::isAbsolutePath(program))
        return QDir::cleanPath(program);
    // For /home/u/pgp/x.pif and "../bin/pgp" this gives /home/u/bin/pgp.
    return QDir::cleanPath(QFileInfo(pifPath).absolutePath() + u'/' + program);
}

bool ProgramInfo::isBatch() const
{
    return program.endsWith(u".bat"_s, Qt::CaseInsensitive);
}

bool readProgramInfo(const QString& pifPath, ProgramInfo* info, QString* errorMessage)
{
    // Returns false so that callers can report and leave in one statement; errorMessage may be
    // null.
    const auto fail = [errorMessage](const QString& message) {
        if (errorMessage)
            *errorMessage = message;
        return false;
    };
    const QString shownPath = QDir::toNativeSeparators(QFileInfo(pifPath).absoluteFilePath());
    const QFileInfo fileInfo(pifPath);
    if (!fileInfo.exists())
        return fail(
            u"The program information file %1 is missing. Be sure that it is in your PGP directory."_s.arg(shownPath));
    if (fileInfo.isDir())
        return fail(u"The program information file %1 is a directory, not a file."_s.arg(shownPath));
    // Non-blocking and only a regular file: a FIFO planted in its place must not hang the start.
    const int fd = ::open(QFile::encodeName(pifPath).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(u"The program information file %1 cannot be read: %2."_s.arg(
            shownPath, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat status
    { };
    // The open descriptor is checked, not the path, so the answer holds for the very file that is
    // read below.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(u"The program information file %1 is not a regular file."_s.arg(shownPath));
    }
    QFile file;
    // Once opened, the QFile closes the descriptor; if that fails it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle)) {
        ::close(fd);
        return fail(u"The program information file %1 cannot be read: %2."_s.arg(shownPath, file.errorString()));
    }

    if (!parseProgramInfo(file.readAll(), info))
        return fail(u"The program information file %1 names no program: its [Program] section needs a line "
                    "Program=NAME."_s.arg(shownPath));
    return true;
}

bool parseProgramInfo(const QByteArray& text, ProgramInfo* info)
{
    const QHash<QString, QString> entries = programSection(QString::fromUtf8(text));
    // Filled apart from *info, which stays untouched when no program is named.
    ProgramInfo result;
    result.program = entries.value(u"program"_s).trimmed();
    if (result.program.isEmpty())
        return false;
    const QString title = entries.value(u"title"_s).trimmed();
    result.title = title.isEmpty() ? u"PGP"_s : title;
    // Only an explicit no turns this off: a missing entry yields an empty text, which isNo() does
    // not accept, so the window closes.
    result.closeOnExit = !isNo(entries.value(u"closeonexit"_s));
    *info = result;
    return true;
}

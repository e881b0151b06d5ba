/*
 * Opens, reads and probes phrase files by path, and picks an encoding for a file that shows none
 * yet. The opening, reading and probing functions answer an empty path themselves, before any file
 * system call, and pass others through osPath to nativefs. No state is kept between calls, so an
 * answer holds only for the moment it was taken. encodingForAsciiFile judges the file's neighbours
 * by a sample from headOf, using asciiOnly and then readsAsUtf8.
 */
#include "phrasebook/core/PhraseFile.h"

#include "fs/FileName.h"
#include "fs/Files.h"
#include "phrasebook/core/PhraseText.h"

#include <QFile>

#include <utility>

bool openForReading(QFile &file, const QString &path)
{
    const int fd = path.isEmpty() ? -1 : nativefs::openForReading(osPath(path));
    if (fd < 0)
        return false;
    // On success the QFile owns the descriptor and closes it; on failure it is still ours to close
    // below.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    nativefs::closeDescriptor(fd);
    return false;
}

// The bytes are copied out of the file into memory of our own, never mapped:
// whatever happens to the file afterwards, the phrase list keeps exactly the
// bytes read here, and the change check compares against them.
WholeFile readWholeFile(const QString &path, qint64 maxBytes)
{
    WholeFile result;
    QByteArray bytes;
    std::size_t length = 0;
    const auto grow = [&bytes](std::size_t size) {
        bytes.resize(qsizetype(size));
        return bytes.data();
    };
    const nativefs::ReadOutcome outcome
        = path.isEmpty() ? nativefs::ReadOutcome::CannotOpen : nativefs::readWholeFile(osPath(path), maxBytes, grow, length);
    switch (outcome) {
    case nativefs::ReadOutcome::Read:
        // The buffer may have been grown beyond what was read, so only the first `length` bytes
        // count.
        bytes.truncate(qsizetype(length));
        result.bytes = std::move(bytes);
        break;
    case nativefs::ReadOutcome::CannotOpen:
        result.status = WholeFile::CannotOpen;
        break;
    case nativefs::ReadOutcome::TooLarge:
        result.status = WholeFile::TooLarge;
        break;
    }
    return result;
}

bool fileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const nativefs::EntryType type = nativefs::statusOf(osPath(path)).type;
    return type == nativefs::EntryType::File || type == nativefs::EntryType::Other;
}

bool folderExists(const QString &path)
{
    return !path.isEmpty() && nativefs::statusOf(osPath(path)).type == nativefs::EntryType::Folder;
}

namespace {

// Up to `limit` bytes from the start of the file at `path`.
QByteArray headOf(const QString &path, qsizetype limit)
{
    const std::string head = nativefs::readHead(osPath(path), std::size_t(limit));
    return QByteArray(head.data(), qsizetype(head.size()));
}

bool asciiOnly(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Valid UTF-8, allowing a character cut by the end of a sample.
bool readsAsUtf8(QByteArrayView sample, bool cut)
{
    // A UTF-8 character has at most four bytes, so a cut leaves at most three stray ones. A sample
    // ending in E3 81, two bytes of a three-byte character, fails at chop 0 and 1 and passes at 2.
    for (int chop = 0; chop <= (cut ? 3 : 0) && chop < sample.size(); ++chop) {
        if (sample.chopped(chop).isValidUtf8())
            return true;
    }
    return false;
}

} // namespace

TextEncoding encodingForAsciiFile(const QString &path)
{
    const QString folder = folderOfPath(path);
    const QString own = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    bool anyCp932 = false;
    for (const QString &name : folderEntries(folder, EntryKind::Files)) {
        if (name == own || name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
            continue;
        const QByteArray sample = headOf(joinFolderAndName(folder, name), kEncodingSampleBytes);
        if (asciiOnly(sample))
            continue;
        // A full-length sample counts as cut, even if the file ends right there. One UTF-8
        // neighbour settles the answer, while CP932 needs the whole folder looked through.
        if (readsAsUtf8(sample, sample.size() == kEncodingSampleBytes))
            return TextEncoding::Utf8;
        anyCp932 = true;
    }
    return anyCp932 ? TextEncoding::Cp932 : TextEncoding::Utf8;
}

qint64 fileSize(const QString &path)
{
    if (path.isEmpty())
        return -1;
    const nativefs::EntryStatus status = nativefs::statusOf(osPath(path));
    // An empty file gives 0, which keeps it distinct from a missing one.
    return status.type == nativefs::EntryType::Missing ? -1 : qint64(status.size);
}

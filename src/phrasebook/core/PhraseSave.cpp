#include "phrasebook/core/PhraseSave.h"

#include "phrasebook/core/PhraseFile.h"

#include <QFile>
#include <QHash>
#include <QtGlobal>

#include <cerrno>
#include <cstring>

namespace {

// The digest is taken over blocks of this size, each hash the seed of the
// next, so that a file on disk can be checked a block at a time.
constexpr qsizetype kDigestBlock = 1 << 16;

size_t digestStep(size_t hash, QByteArrayView block)
{
    return qHashBits(block.data(), size_t(block.size()), hash);
}

// A fast 64-bit hash: it tells an edit by another program from the bytes the
// tool saw (the sizes are compared as well), without the cost of a
// cryptographic hash on every read of a large file.
QByteArray digestText(size_t hash)
{
    return QByteArray::number(quint64(hash), 16);
}

QByteArray digestOf(QByteArrayView bytes)
{
    size_t hash = 0;
    for (qsizetype at = 0; at < bytes.size(); at += kDigestBlock)
        hash = digestStep(hash, bytes.sliced(at, qMin(kDigestBlock, bytes.size() - at)));
    return digestText(hash);
}

enum class Check { Unchanged, Changed, Failed };

// Reads the file a block at a time: the check costs no memory of the size
// of the file. A file that cannot be opened or read (too many open files,
// an I/O error) is a failed check, not a change: `why` says what failed.
Check unchangedSince(const QString &path, const FileSnapshot &last, QString &why)
{
    if (last.path != path || fileSize(path) != last.size)
        return Check::Changed;
    QFile file;
    if (!openForReading(file, path)) {
#ifdef Q_OS_WIN
        // errno from the C runtime; qt_error_string would read it as a
        // Windows error code.
        why = QString::fromLocal8Bit(std::strerror(errno));
#else
        why = qt_error_string(errno);
#endif
        return Check::Failed;
    }
    QByteArray block(kDigestBlock, Qt::Uninitialized);
    size_t hash = 0;
    qint64 total = 0;
    for (;;) {
        // Whole blocks except at the end, as digestOf cuts them.
        qint64 got = 0;
        while (got < kDigestBlock) {
            const qint64 n = file.read(block.data() + got, kDigestBlock - got);
            if (n < 0) {
                why = file.errorString();
                return Check::Failed;
            }
            if (n == 0)
                break;
            got += n;
        }
        if (got == 0)
            break;
        hash = digestStep(hash, QByteArrayView(block.constData(), got));
        total += got;
        if (got < kDigestBlock)
            break;
    }
    return total == last.size && digestText(hash) == last.digest ? Check::Unchanged : Check::Changed;
}

} // namespace

FileSnapshot FileSnapshot::of(const QString &path, QByteArrayView diskBytes, bool whole)
{
    return FileSnapshot{path, diskBytes.size(), digestOf(diskBytes), whole};
}

SaveStatus savePhraseText(const QString &path, const QByteArray &text, FileSnapshot &last, QString *problem)
{
    QString why;
    switch (unchangedSince(path, last, why)) {
    case Check::Unchanged:
        break;
    case Check::Changed:
        return SaveStatus::ChangedOnDisk;
    case Check::Failed:
        if (problem)
            *problem = why;
        return SaveStatus::CannotCheck;
    }
    if (!last.whole)
        return SaveStatus::ReadInPart;
    const WriteResult written = writeFileChecked(path, text);
    switch (written.status) {
    case WriteStatus::Written:
        last = FileSnapshot::of(path, text, true);
        return SaveStatus::Saved;
    case WriteStatus::CannotCreate:
        return SaveStatus::CannotCreate;
    case WriteStatus::WriteError:
        break;
    case WriteStatus::NotRestored:
        if (problem)
            *problem = written.backupPath;
        return SaveStatus::NotRestored;
    }
    return SaveStatus::WriteError;
}

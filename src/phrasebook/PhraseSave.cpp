#include "phrasebook/PhraseSave.h"

#include "phrasebook/PhraseFile.h"

#include <QFile>
#include <QHash>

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

// Reads the file a block at a time: the check costs no memory of the size
// of the file.
bool unchangedSince(const QString &path, const FileSnapshot &last)
{
    if (last.path != path || fileSize(path) != last.size)
        return false;
    QFile file;
    if (!openForReading(file, path))
        return false;
    QByteArray block(kDigestBlock, Qt::Uninitialized);
    size_t hash = 0;
    qint64 total = 0;
    for (;;) {
        // Whole blocks except at the end, as digestOf cuts them.
        qint64 got = 0;
        while (got < kDigestBlock) {
            const qint64 n = file.read(block.data() + got, kDigestBlock - got);
            if (n < 0)
                return false;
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
    return total == last.size && digestText(hash) == last.digest;
}

} // namespace

FileSnapshot FileSnapshot::of(const QString &path, QByteArrayView diskBytes, bool whole)
{
    return FileSnapshot{path, diskBytes.size(), digestOf(diskBytes), whole};
}

SaveStatus savePhraseText(const QString &path, const QByteArray &text, FileSnapshot &last, QString *keptCopy)
{
    if (!unchangedSince(path, last))
        return SaveStatus::ChangedOnDisk;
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
        if (keptCopy)
            *keptCopy = written.backupPath;
        return SaveStatus::NotRestored;
    }
    return SaveStatus::WriteError;
}

// The POSIX half of the file-system seam.
#include "fs/NativeFiles.h"
#include "fs/ReadToEnd.h"
#include "fs/SaveJournal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace nativefs {

namespace {

enum class Outcome { Done, Refused, Unsupported };

Outcome renameNative([[maybe_unused]] const Path &from, [[maybe_unused]] const Path &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Outcome::Done;
    // Some file systems (older network and FUSE ones) do not know the flag.
    return errno == EINVAL || errno == ENOSYS ? Outcome::Unsupported : Outcome::Refused;
#else
    return Outcome::Unsupported;
#endif
}

// link() never replaces an existing name, so the new name is taken
// atomically; the old name goes afterwards.
Outcome renameByLink(const Path &from, const Path &to)
{
    if (::link(from.c_str(), to.c_str()) != 0) {
        // File systems without hard links (FAT, some FUSE ones).
        return errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS ? Outcome::Unsupported
                                                                          : Outcome::Refused;
    }
    if (::unlink(from.c_str()) == 0)
        return Outcome::Done;
    ::unlink(to.c_str());
    return Outcome::Refused;
}

// The last resort: another program could still create the new name between
// the check and the rename.
Outcome renameAfterCheck(const Path &from, const Path &to)
{
    struct stat existing;
    if (::lstat(to.c_str(), &existing) == 0 || errno != ENOENT)
        return Outcome::Refused;
    return ::rename(from.c_str(), to.c_str()) == 0 ? Outcome::Done : Outcome::Refused;
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void reset() { (void)close(); }

private:
    int m_fd;
};

// Every byte or false: a short write (a full disk) is an error, not a success.
bool writeAll(int fd, const char *data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

// Copies the whole content of `from` over the start of `to` in blocks, so
// that a copy of a large file needs no more memory than one block; then
// cuts `to` to the copied size and flushes it. False on any error. With
// `fingerprint`, the bytes copied are added to it.
bool copyContent(int from, int to, off_t expectedSize, Fingerprint *fingerprint = nullptr)
{
    std::vector<char> block(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(from, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!writeAll(to, block.data(), std::size_t(n), offset))
            return false;
        if (fingerprint)
            fingerprint->add(block.data(), std::size_t(n));
        offset += n;
    }
    return offset == expectedSize && ::ftruncate(to, offset) == 0 && ::fsync(to) == 0;
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names, symbolic links followed; the path itself when it
// names nothing yet.
std::string resolved(const Path &path)
{
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer))
        return buffer;
    return path;
}

// Gives the open file `to` the extended attributes of `from` (among them
// POSIX ACLs). False when one of them cannot be copied.
bool copyAttributes(const std::string &from, int to)
{
    ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    if (size == 0)
        return true;
    std::vector<char> names(std::size_t(size) + 1);
    size = ::listxattr(from.c_str(), names.data(), names.size());
    if (size < 0)
        return false;
    std::vector<char> value;
    for (ssize_t i = 0; i < size;) {
        const char *name = names.data() + i;
        i += ssize_t(std::string_view(name).size()) + 1;
        const ssize_t length = ::getxattr(from.c_str(), name, nullptr, 0);
        if (length < 0)
            return false;
        value.resize(std::size_t(length) + 1);
        const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name, value.data(), std::size_t(got), 0) != 0)
            return false;
    }
    return true;
}

enum class Replaced { Written, CannotCreate, WriteError, WouldLoseIdentity };

// The new file beside the target, created only after a record naming it
// is on disk, so that a crash never leaves a file nobody knows to be ours.
// Without a usable backup folder the save goes on unrecorded: the file is
// replaced at once all the same.
int createTemporary(const std::string &target, const Path &backupFolder, const SaveLock &lock,
                    std::string &temporary, RecordGuard &record)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = recordReplacingSave(lock, backupFolder, target, record);
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        const int error = errno;
        record.drop();
        errno = error;
    }
    return -1;
}

// The normal save: a new file beside the old one that then replaces it.
Replaced writeReplacing(const std::string &target, const struct stat *old, const char *data, std::size_t size,
                        const Path &backupFolder)
{
    makeFolders(backupFolder);
    const SaveLock lock = SaveLock::shared(backupFolder);
    RecordGuard record;
    std::string temporary;
    Fd fd(createTemporary(target, backupFolder, lock, temporary, record));
    if (fd.get() < 0)
        return old && (errno == EACCES || errno == EPERM) ? Replaced::WouldLoseIdentity : Replaced::CannotCreate;
    auto giveUp = [&](Replaced why) {
        fd.reset();
        ::unlink(temporary.c_str());
        return why;
    };
    if (!old) {
        // A new file gets the mode any program's new file gets, not the temporary's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd.get(), 0666 & ~mask) != 0)
            return giveUp(Replaced::CannotCreate);
    } else {
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0 || ::fchmod(fd.get(), old->st_mode & 07777) != 0)
            return giveUp(Replaced::CannotCreate);
        // Only root can give a file away: the old owner is kept by writing in place.
        if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid)
            && ::fchown(fd.get(), old->st_uid, old->st_gid) != 0)
            return giveUp(Replaced::WouldLoseIdentity);
        if (!copyAttributes(target, fd.get()))
            return giveUp(Replaced::WouldLoseIdentity);
        // A set-id bit is dropped by chown; put the mode once more.
        if (::fchmod(fd.get(), old->st_mode & 07777) != 0)
            return giveUp(Replaced::CannotCreate);
    }
    if (!writeAll(fd.get(), data, size, 0) || ::fsync(fd.get()) != 0 || !fd.close())
        return giveUp(Replaced::WriteError);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return giveUp(Replaced::CannotCreate);
    Fd folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        (void)::fsync(folder.get()); // best effort: the rename reaches the disk
    return Replaced::Written;
}

// The save that keeps the file itself: backup copy, a record of the save,
// overwrite, cut, and the copy put back if anything fails. Should the
// process die on the way, the record tells the next recovery
// (recoverInterruptedSaves) which file to put back from which copy.
WriteResult writeInPlace(const std::string &target, const Path &backupFolder, const char *data, std::size_t size)
{
    WriteResult result;
    result.inPlace = true;
    Fd file(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    struct stat old {};
    if (file.get() < 0 || ::fstat(file.get(), &old) != 0 || !S_ISREG(old.st_mode))
        return result; // CannotCreate
    makeFolders(backupFolder);
    const SaveLock lock = SaveLock::shared(backupFolder);
    if (!lock.valid())
        return result; // never overwrite without a copy and a record
    const std::string id = newSaveId();
    const std::string backup = backupPath(backupFolder, target, id);
    Fd copy(::open(backup.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (copy.get() < 0)
        return result;
    SaveRecord record;
    record.target = target;
    record.companion = backup;
    record.after = Fingerprint::of(data, size);
    if (!copyContent(file.get(), copy.get(), old.st_size, &record.before)) {
        copy.reset();
        ::unlink(backup.c_str());
        result.outcome = WriteOutcome::WriteError;
        return result;
    }
    RecordGuard recorded;
    const std::string recordFile = recordPath(backupFolder, target, id);
    if (!writeDurably(recordFile, formatRecord(record))) {
        copy.reset();
        ::unlink(backup.c_str());
        return result; // CannotCreate: nothing written
    }
    recorded.set(recordFile);
    if (writeAll(file.get(), data, size, 0) && ::ftruncate(file.get(), off_t(size)) == 0
        && ::fsync(file.get()) == 0) {
        copy.reset();
        ::unlink(backup.c_str());
        result.outcome = WriteOutcome::Written;
        return result;
    }
    if (copyContent(copy.get(), file.get(), old.st_size)) {
        copy.reset();
        ::unlink(backup.c_str());
        result.outcome = WriteOutcome::WriteError;
    } else {
        // The record stays: the next recovery tries the copy once more.
        recorded.keep();
        result.outcome = WriteOutcome::NotRestored;
        result.backup = backup;
    }
    return result;
}

} // namespace

bool renameNoReplace(const Path &from, const Path &to, RenameMethod first)
{
    Outcome outcome = Outcome::Unsupported;
    if (first == RenameMethod::Native)
        outcome = renameNative(from, to);
    if (outcome == Outcome::Unsupported && first != RenameMethod::CheckFirst)
        outcome = renameByLink(from, to);
    if (outcome == Outcome::Unsupported)
        outcome = renameAfterCheck(from, to);
    return outcome == Outcome::Done;
}

bool folderWritable(const Path &folder)
{
    return ::access(folder.c_str(), W_OK) == 0;
}

bool folderReadable(const Path &folder)
{
    return ::access(folder.c_str(), R_OK | X_OK) == 0;
}

bool setCurrentFolder(const Path &folder)
{
    return ::chdir(folder.c_str()) == 0;
}

Path currentFolder()
{
    std::vector<char> buffer(PATH_MAX);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return Path(buffer.data());
}

EntryStatus statusOf(const Path &path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    const EntryType type = S_ISDIR(st.st_mode) ? EntryType::Folder : S_ISREG(st.st_mode) ? EntryType::File : EntryType::Other;
    return {type, std::int64_t(st.st_size)};
}

std::vector<Path> folderEntries(const Path &folder, bool folders)
{
    std::vector<Path> names;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return names;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        bool folderEntry;
        if (entry->d_type == DT_DIR || entry->d_type == DT_REG) {
            folderEntry = entry->d_type == DT_DIR;
        } else {
            // A link (or a file system that does not say): what it leads to.
            struct stat st {};
            if (::fstatat(dirFd, name, &st, 0) != 0)
                continue;
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
                continue;
            folderEntry = S_ISDIR(st.st_mode);
        }
        if (folderEntry == folders)
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

int openForReading(const Path &path)
{
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void closeDescriptor(int fd)
{
    ::close(fd);
}

namespace {

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

// A large buffer is touched first by the read into it: ask for huge pages
// so that a file of tens of megabytes costs a few dozen page faults, not
// thousands. Only a hint; the system may decline.
void adviseHugePages([[maybe_unused]] char *data, [[maybe_unused]] std::size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    if (size < 4 * huge)
        return;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + uintptr_t(size)) & ~(huge - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Reads into [at, at + size) until it is full or the file ends; the number
// of bytes read, or -1 on an error.
ssize_t readInto(int fd, char *at, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, at + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return ssize_t(done);
}

} // namespace

// The bytes are copied out of the file into memory of the caller's, never
// mapped: a mapping would show another program's later writes in the pages
// not changed, and a file cut short under it would kill the process on the
// next access.
ReadOutcome readWholeFile(const Path &path, std::int64_t maxBytes, const std::function<char *(std::size_t)> &grow,
                          std::size_t &length)
{
    length = 0;
    const int fd = openForReading(path);
    if (fd < 0)
        return ReadOutcome::CannotOpen;
    const FileCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
        return ReadOutcome::CannotOpen;
    // Huge pages are asked for as soon as the buffer is there.
    auto growAdvised = [&grow](std::size_t n) {
        char *at = grow(n);
        adviseHugePages(at, n);
        return at;
    };
    return readToEnd([fd](char *at, std::size_t n) { return (long long)readInto(fd, at, n); }, std::int64_t(info.st_size),
                     maxBytes, growAdvised, length);
}

std::string readHead(const Path &path, std::size_t limit)
{
    std::string head;
    const int fd = openForReading(path);
    if (fd < 0)
        return head;
    const FileCloser closer{fd};
    head.resize(limit);
    const ssize_t got = readInto(fd, head.data(), limit);
    head.resize(got < 0 ? 0 : std::size_t(got));
    return head;
}

bool removeFile(const Path &path)
{
    return ::unlink(path.c_str()) == 0;
}

WriteResult writeFile(const Path &path, const char *data, std::size_t size, const Path &backupFolder, WriteWay way)
{
    const std::string target = resolved(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return {};
    if (exists && (way == WriteWay::InPlace || old.st_nlink > 1))
        return writeInPlace(target, backupFolder, data, size);
    switch (writeReplacing(target, exists ? &old : nullptr, data, size, backupFolder)) {
    case Replaced::Written:
        return {WriteOutcome::Written, false, {}};
    case Replaced::CannotCreate:
        return {WriteOutcome::CannotCreate, false, {}};
    case Replaced::WriteError:
        return {WriteOutcome::WriteError, false, {}};
    case Replaced::WouldLoseIdentity:
        break;
    }
    return writeInPlace(target, backupFolder, data, size);
}

// ---- What the save records and their recovery need (SaveJournal.h).

namespace {

int lockFile(const Path &backupFolder)
{
    return ::open((backupFolder + "/saves.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

} // namespace

SaveLock SaveLock::shared(const Path &backupFolder)
{
    const int fd = lockFile(backupFolder);
    if (fd < 0)
        return SaveLock(kNone);
    int locked;
    while ((locked = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        ::close(fd);
        return SaveLock(kNone);
    }
    return SaveLock(fd);
}

SaveLock SaveLock::exclusive(const Path &backupFolder)
{
    const int fd = lockFile(backupFolder);
    if (fd < 0)
        return SaveLock(kNone);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return SaveLock(kNone);
    }
    return SaveLock(fd);
}

SaveLock::SaveLock(SaveLock &&other) noexcept : m_handle(other.m_handle)
{
    other.m_handle = kNone;
}

SaveLock::~SaveLock()
{
    if (m_handle != kNone)
        ::close(int(m_handle)); // releases the lock
}

void makeFolders(const Path &folder)
{
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
}

bool writeDurably(const Path &file, const std::string &bytes)
{
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return false;
    if (!writeAll(fd.get(), bytes.data(), bytes.size(), 0) || ::fsync(fd.get()) != 0 || !fd.close()) {
        ::unlink(file.c_str());
        return false;
    }
    Fd folder(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0) {
        ::unlink(file.c_str());
        return false;
    }
    return true;
}

bool copyOver(const Path &from, const Path &to)
{
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    Fd target(::open(to.c_str(), O_RDWR | O_CLOEXEC));
    struct stat st {};
    return source.get() >= 0 && target.get() >= 0 && ::fstat(source.get(), &st) == 0
           && copyContent(source.get(), target.get(), st.st_size);
}

std::vector<Path> namesIn(const Path &folder)
{
    std::vector<Path> names;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool readBlocks(const Path &file, const std::function<void(const char *, std::size_t)> &sink)
{
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    std::vector<char> block(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        sink(block.data(), std::size_t(n));
    }
}

bool isRegularFile(const Path &file)
{
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}


} // namespace nativefs

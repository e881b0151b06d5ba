// The POSIX half of the file-system seam.
#include "fs/NativeFiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
// cuts `to` to the copied size. False on any error.
bool copyContent(int from, int to, off_t expectedSize)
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

std::string nameOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

// The normal save: a new file beside the old one that then replaces it.
Replaced writeReplacing(const std::string &target, const struct stat *old, const char *data, std::size_t size)
{
    std::string temporary = folderOf(target) + "/." + nameOf(target) + ".XXXXXX";
    Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return old && (errno == EACCES || errno == EPERM) ? Replaced::WouldLoseIdentity : Replaced::CannotCreate;
    auto giveUp = [&](Replaced why) {
        fd.reset();
        ::unlink(temporary.c_str());
        return why;
    };
    if (!old) {
        // A new file gets the mode any program's new file gets, not mkostemp's 0600.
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
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return Replaced::CannotCreate;
    }
    Fd folder(::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        (void)::fsync(folder.get()); // best effort: the rename reaches the disk
    return Replaced::Written;
}

// Makes `folder` and its missing parents, readable by the user only.
void makeFolders(const std::string &folder)
{
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
}

// The save that keeps the file itself: backup copy, overwrite, cut, and the
// copy put back if anything fails.
WriteResult writeInPlace(const std::string &target, const Path &backupFolder, const char *data, std::size_t size)
{
    WriteResult result;
    result.inPlace = true;
    Fd file(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    struct stat old {};
    if (file.get() < 0 || ::fstat(file.get(), &old) != 0 || !S_ISREG(old.st_mode))
        return result; // CannotCreate
    makeFolders(backupFolder);
    std::string backup = backupFolder + "/" + nameOf(target) + ".XXXXXX";
    Fd copy(::mkostemp(backup.data(), O_CLOEXEC));
    if (copy.get() < 0)
        return result; // never overwrite without a copy
    if (!copyContent(file.get(), copy.get(), old.st_size)) {
        copy.reset();
        ::unlink(backup.c_str());
        result.outcome = WriteOutcome::WriteError;
        return result;
    }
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

WriteResult writeFile(const Path &path, const char *data, std::size_t size, const Path &backupFolder, WriteWay way)
{
    const std::string target = resolved(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return {};
    if (exists && (way == WriteWay::InPlace || old.st_nlink > 1))
        return writeInPlace(target, backupFolder, data, size);
    switch (writeReplacing(target, exists ? &old : nullptr, data, size)) {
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

} // namespace nativefs

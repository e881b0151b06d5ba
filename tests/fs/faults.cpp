// A fault injector loaded with LD_PRELOAD into a program under test. It
// makes one chosen call on one chosen file fail, or kills the process in
// the middle of it:
//   KIRAKIRA_FAULT_CALL   open | write | fsync | ftruncate | close | rename
//                         (write covers write and pwrite; rename matches
//                         either name; open matches the name opened)
//   KIRAKIRA_FAULT_PATH   a part of the file's name the call must be on
//   KIRAKIRA_FAULT_NTH    the first matching call that fails (from 1)
//   KIRAKIRA_FAULT_COUNT  how many matching calls fail from there (0: all)
//   KIRAKIRA_FAULT_EFFECT an errno name (ENOSPC, EIO, EMFILE, EACCES, EXDEV),
//                         "short" (a write takes all but its last byte; the later
//                         failing calls fail with ENOSPC), or "kill" (the
//                         process gets SIGKILL: after the call for a write or
//                         a rename, before it for the others)
// Nothing fails until the program calls kirakira_fault_arm() (found with
// dlsym), so that its start-up reads are left alone.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

std::atomic<bool> armed{false};
std::atomic<int> matched{0};

const char *env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

int errnoNamed(const std::string &name)
{
    static const struct {
        const char *name;
        int value;
    } known[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EMFILE", EMFILE}, {"EACCES", EACCES},
                 {"EXDEV", EXDEV},   {"EDQUOT", EDQUOT}, {"EPERM", EPERM}};
    for (const auto &k : known)
        if (name == k.name)
            return k.value;
    return EIO;
}

std::string pathOfFd(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, std::size_t(n));
}

enum class Verdict { Pass, Fail, Short, Kill };

// Whether this call (of kind `call`, on the file `path()` names) is one to
// fail, and how.
template <typename PathOf>
Verdict judge(const char *call, PathOf path)
{
    if (!armed.load() || std::strcmp(env("KIRAKIRA_FAULT_CALL"), call) != 0
        || std::string(path()).find(env("KIRAKIRA_FAULT_PATH")) == std::string::npos)
        return Verdict::Pass;
    const int n = ++matched;
    const int first = std::atoi(env("KIRAKIRA_FAULT_NTH"));
    const int count = std::atoi(env("KIRAKIRA_FAULT_COUNT"));
    if (n < first || (count > 0 && n >= first + count))
        return Verdict::Pass;
    const std::string effect = env("KIRAKIRA_FAULT_EFFECT");
    if (effect == "kill")
        return Verdict::Kill;
    if (effect == "short")
        return n == first ? Verdict::Short : Verdict::Fail;
    return Verdict::Fail;
}

int failWith()
{
    const std::string effect = env("KIRAKIRA_FAULT_EFFECT");
    errno = effect == "short" || effect == "kill" ? ENOSPC : errnoNamed(effect);
    return -1;
}

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The part of a write that a short write lets through: all of it but the
// last byte, so that a file written in place is mixed wherever the new text
// differs from the old.
std::size_t shortOf(std::size_t count)
{
    return count > 1 ? count - 1 : count;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void kirakira_fault_arm()
{
    armed = true;
}

#define OPEN_LIKE(name, ...)                                                                                  \
    int name(__VA_ARGS__, int flags, ...)                                                                     \
    {                                                                                                         \
        mode_t mode = 0;                                                                                      \
        if (flags & (O_CREAT | O_TMPFILE)) {                                                                  \
            va_list ap;                                                                                       \
            va_start(ap, flags);                                                                              \
            mode = mode_t(va_arg(ap, int));                                                                   \
            va_end(ap);                                                                                       \
        }                                                                                                     \
        if (judge("open", [&] { return path; }) != Verdict::Pass)                                                             \
            return failWith();                                                                                \
        return CALL_REAL_##name;                                                                              \
    }

#define CALL_REAL_open real<int (*)(const char *, int, ...)>("open")(path, flags, mode)
#define CALL_REAL_open64 real<int (*)(const char *, int, ...)>("open64")(path, flags, mode)
#define CALL_REAL_openat real<int (*)(int, const char *, int, ...)>("openat")(dir, path, flags, mode)
#define CALL_REAL_openat64 real<int (*)(int, const char *, int, ...)>("openat64")(dir, path, flags, mode)
OPEN_LIKE(open, const char *path)
OPEN_LIKE(open64, const char *path)
OPEN_LIKE(openat, int dir, const char *path)
OPEN_LIKE(openat64, int dir, const char *path)

ssize_t write(int fd, const void *data, size_t count)
{
    static const auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    switch (judge("write", [&] { return pathOfFd(fd); })) {
    case Verdict::Pass:
        return next(fd, data, count);
    case Verdict::Fail:
        return failWith();
    case Verdict::Short:
        return next(fd, data, shortOf(count));
    case Verdict::Kill:
        next(fd, data, count);
        ::raise(SIGKILL);
    }
    return -1;
}

#define PWRITE_LIKE(name)                                                                                     \
    ssize_t name(int fd, const void *data, size_t count, off_t offset)                                        \
    {                                                                                                         \
        static const auto next = real<ssize_t (*)(int, const void *, size_t, off_t)>(#name);                  \
        switch (judge("write", [&] { return pathOfFd(fd); })) {                                                               \
        case Verdict::Pass:                                                                                   \
            return next(fd, data, count, offset);                                                             \
        case Verdict::Fail:                                                                                   \
            return failWith();                                                                                \
        case Verdict::Short:                                                                                  \
            return next(fd, data, shortOf(count), offset);                                                       \
        case Verdict::Kill:                                                                                   \
            next(fd, data, count, offset);                                                                    \
            ::raise(SIGKILL);                                                                                 \
        }                                                                                                     \
        return -1;                                                                                            \
    }
PWRITE_LIKE(pwrite)
PWRITE_LIKE(pwrite64)

#define FD_CALL(name, kind)                                                                                   \
    int name(int fd)                                                                                          \
    {                                                                                                         \
        static const auto next = real<int (*)(int)>(#name);                                                   \
        const Verdict verdict = judge(kind, [&] { return pathOfFd(fd); });                                    \
        if (verdict == Verdict::Kill)                                                                         \
            ::raise(SIGKILL);                                                                                 \
        if (verdict != Verdict::Pass) {                                                                       \
            if (std::strcmp(kind, "close") == 0)                                                              \
                next(fd); /* a failed close still frees the descriptor */                                     \
            return failWith();                                                                                \
        }                                                                                                     \
        return next(fd);                                                                                      \
    }
FD_CALL(fsync, "fsync")
FD_CALL(fdatasync, "fsync")
FD_CALL(close, "close")

#define TRUNCATE_LIKE(name)                                                                                   \
    int name(int fd, off_t length)                                                                            \
    {                                                                                                         \
        static const auto next = real<int (*)(int, off_t)>(#name);                                            \
        const Verdict verdict = judge("ftruncate", [&] { return pathOfFd(fd); });                             \
        if (verdict == Verdict::Kill)                                                                         \
            ::raise(SIGKILL);                                                                                 \
        if (verdict != Verdict::Pass)                                                                         \
            return failWith();                                                                                \
        return next(fd, length);                                                                              \
    }
TRUNCATE_LIKE(ftruncate)
TRUNCATE_LIKE(ftruncate64)

int rename(const char *from, const char *to)
{
    static const auto next = real<int (*)(const char *, const char *)>("rename");
    const Verdict verdict = judge("rename", [&] { return std::string(from) + "\n" + to; });
    if (verdict == Verdict::Kill) {
        next(from, to);
        ::raise(SIGKILL);
    }
    if (verdict != Verdict::Pass)
        return failWith();
    return next(from, to);
}

} // extern "C"

// The Windows half of the file-system seam. Plain Win32, no Qt, so that it
// is compiled and run by the Windows checks of the test suite.
#include "fs/NativeFiles.h"
#include "fs/ReadToEnd.h"
#include "fs/SaveJournal.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <vector>

namespace nativefs {

namespace {

// Closes a handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    Handle(Handle &&other) noexcept : m_h(other.m_h) { other.m_h = INVALID_HANDLE_VALUE; }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_h = other.m_h;
            other.m_h = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    bool close()
    {
        const HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return h == INVALID_HANDLE_VALUE || CloseHandle(h);
    }
    void reset() { (void)close(); }

private:
    HANDLE m_h;
};

// A name in `folder` that is new now: CREATE_NEW refuses a taken one.
Handle createUnique(const Path &folder, const Path &stem, Path &name)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + L"\\" + stem + L"." + std::to_wstring(GetCurrentProcessId()) + L"-"
               + std::to_wstring(GetTickCount() + ++counter) + L".tmp";
        Handle h(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.valid() || GetLastError() != ERROR_FILE_EXISTS)
            return h;
    }
    return Handle();
}

bool seek(HANDLE h, LONGLONG offset)
{
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN);
}

// Every byte or false: a short write (a full disk) is an error.
bool writeAll(HANDLE h, const char *data, std::size_t size)
{
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Copies all of `from` over `to` from the start in blocks, then cuts and
// flushes `to`. With `fingerprint`, the bytes copied are added to it.
bool copyContent(HANDLE from, HANDLE to, LONGLONG expectedSize, Fingerprint *fingerprint = nullptr)
{
    if (!seek(from, 0) || !seek(to, 0))
        return false;
    std::vector<char> block(1 << 16);
    LONGLONG copied = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, block.data(), DWORD(block.size()), &got, nullptr))
            return false;
        if (got == 0)
            break;
        if (!writeAll(to, block.data(), got))
            return false;
        if (fingerprint)
            fingerprint->add(block.data(), got);
        copied += got;
    }
    return copied == expectedSize && SetEndOfFile(to) && FlushFileBuffers(to);
}

// Opens a new file; CREATE_NEW refuses a name that is taken.
Handle createNew(const Path &name)
{
    return Handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The save that keeps the file itself: backup copy, a record of the save,
// overwrite, cut, and the copy put back if anything fails; the record lets
// the next recovery put it back should the process die on the way.
WriteResult writeInPlace(const Path &target, const Path &backupFolder, const char *data, std::size_t size)
{
    WriteResult result;
    result.inPlace = true;
    Handle file(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER oldSize;
    if (!file.valid() || !GetFileSizeEx(file.get(), &oldSize))
        return result;
    makeFolders(backupFolder);
    const SaveLock lock = SaveLock::shared(backupFolder);
    if (!lock.valid())
        return result; // never overwrite without a copy and a record
    const std::string id = newSaveId();
    const Path backup = backupPath(backupFolder, target, id);
    Handle copy = createNew(backup);
    if (!copy.valid())
        return result;
    SaveRecord record;
    record.target = target;
    record.companion = backup;
    record.after = Fingerprint::of(data, size);
    if (!copyContent(file.get(), copy.get(), oldSize.QuadPart, &record.before)) {
        copy.reset();
        DeleteFileW(backup.c_str());
        result.outcome = WriteOutcome::WriteError;
        return result;
    }
    RecordGuard recorded;
    const Path recordFile = recordPath(backupFolder, target, id);
    if (!writeDurably(recordFile, formatRecord(record))) {
        copy.reset();
        DeleteFileW(backup.c_str());
        return result; // CannotCreate: nothing written
    }
    recorded.set(recordFile);
    if (seek(file.get(), 0) && writeAll(file.get(), data, size) && SetEndOfFile(file.get())
        && FlushFileBuffers(file.get())) {
        copy.reset();
        DeleteFileW(backup.c_str());
        result.outcome = WriteOutcome::Written;
        return result;
    }
    if (copyContent(copy.get(), file.get(), oldSize.QuadPart)) {
        copy.reset();
        DeleteFileW(backup.c_str());
        result.outcome = WriteOutcome::WriteError;
    } else {
        recorded.keep(); // the next recovery tries the copy once more
        result.outcome = WriteOutcome::NotRestored;
        result.backup = backup;
    }
    return result;
}

// The new file of a replacing save, created only after a record naming it
// is on disk. Without a usable backup folder the save goes on unrecorded.
Handle createTemporary(const Path &target, const Path &backupFolder, const SaveLock &lock, Path &temporary,
                       RecordGuard &record)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = recordReplacingSave(lock, backupFolder, target, record);
        Handle h = createNew(temporary);
        if (h.valid() || GetLastError() != ERROR_FILE_EXISTS)
            return h;
        record.drop();
    }
    return Handle();
}

} // namespace

bool renameNoReplace(const Path &from, const Path &to, RenameMethod)
{
    // Without MOVEFILE_REPLACE_EXISTING an existing name is refused.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
}

bool folderWritable(const Path &folder)
{
    Path probe;
    Handle h = createUnique(folder, L".kirakira-probe", probe);
    if (!h.valid())
        return false;
    h.reset();
    DeleteFileW(probe.c_str());
    return true;
}

bool folderReadable(const Path &folder)
{
    Path pattern = folder;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // a drive's empty root lists nothing
    FindClose(find);
    return true;
}

bool setCurrentFolder(const Path &folder)
{
    return SetCurrentDirectoryW(folder.c_str());
}

Path currentFolder()
{
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return {};
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0 || length >= size)
        return {};
    return Path(buffer.data(), length);
}

EntryStatus statusOf(const Path &path)
{
    if (path.empty())
        return {};
    // Through a handle, so that a link or junction answers for what it leads to.
    Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) {
        // A file that another program holds without sharing still exists.
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
            return {};
        info.dwFileAttributes = data.dwFileAttributes;
        info.nFileSizeHigh = data.nFileSizeHigh;
        info.nFileSizeLow = data.nFileSizeLow;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {EntryType::Folder, 0};
    return {EntryType::File, (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

std::vector<Path> folderEntries(const Path &folder, bool folders)
{
    std::vector<Path> names;
    Path pattern = folder;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const Path name = entry.cFileName;
        if (name == L"." || name == L".." || (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            continue;
        if (bool(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == folders)
            names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

int openForReading(const Path &path)
{
    int fd = -1;
    if (_wsopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, _S_IREAD) != 0)
        return -1;
    return fd;
}

void closeDescriptor(int fd)
{
    ::_close(fd);
}

namespace {

Handle openShared(const Path &path)
{
    // Others may read the file meanwhile but not write it.
    return Handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Reads into [at, at + size) until it is full or the file ends; the number
// of bytes read, or -1 on an error.
long long readInto(HANDLE h, char *at, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const DWORD chunk = size - done > (1u << 30) ? (1u << 30) : DWORD(size - done);
        DWORD got = 0;
        if (!ReadFile(h, at + done, chunk, &got, nullptr))
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return (long long)done;
}

} // namespace

ReadOutcome readWholeFile(const Path &path, std::int64_t maxBytes, const std::function<char *(std::size_t)> &grow,
                          std::size_t &length)
{
    length = 0;
    Handle h = openShared(path);
    if (!h.valid())
        return ReadOutcome::CannotOpen;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h.get(), &size))
        return ReadOutcome::CannotOpen;
    return readToEnd([&h](char *at, std::size_t n) { return readInto(h.get(), at, n); }, size.QuadPart, maxBytes, grow,
                     length);
}

std::string readHead(const Path &path, std::size_t limit)
{
    std::string head;
    Handle h = openShared(path);
    if (!h.valid())
        return head;
    head.resize(limit);
    const long long got = readInto(h.get(), head.data(), limit);
    head.resize(got < 0 ? 0 : std::size_t(got));
    return head;
}

bool removeFile(const Path &path)
{
    return DeleteFileW(path.c_str());
}

WriteResult writeFile(const Path &path, const char *data, std::size_t size, const Path &backupFolder, WriteWay way)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    bool inPlace = exists && way == WriteWay::InPlace;
    if (exists && !inPlace) {
        // A replacement is a new file: the other names of a hard-linked
        // file would keep the old text.
        Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (h.valid() && GetFileInformationByHandle(h.get(), &info) && info.nNumberOfLinks > 1)
            inPlace = true;
    }
    if (inPlace)
        return writeInPlace(path, backupFolder, data, size);

    makeFolders(backupFolder);
    const SaveLock lock = SaveLock::shared(backupFolder);
    Path temporary;
    RecordGuard record;
    Handle file = createTemporary(path, backupFolder, lock, temporary, record);
    if (!file.valid()) {
        const DWORD error = GetLastError();
        record.drop();
        if (exists && error == ERROR_ACCESS_DENIED)
            return writeInPlace(path, backupFolder, data, size);
        return {};
    }
    if (!writeAll(file.get(), data, size) || !FlushFileBuffers(file.get()) || !file.close()) {
        file.reset();
        DeleteFileW(temporary.c_str());
        return {WriteOutcome::WriteError, false, {}};
    }
    // ReplaceFileW keeps the old file's attributes, security descriptor
    // (owner, ACL) and alternate streams; a new name is taken without
    // replacing anything another program created meanwhile.
    const BOOL replaced = exists ? ReplaceFileW(path.c_str(), temporary.c_str(), nullptr,
                                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                 : MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        DeleteFileW(temporary.c_str());
        return {};
    }
    return {WriteOutcome::Written, false, {}};
}

// ---- What the save records and their recovery need (SaveJournal.h).

namespace {

HANDLE openLockFile(const Path &backupFolder)
{
    return CreateFileW((backupFolder + L"\\saves.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lockWhole(HANDLE h, DWORD flags)
{
    OVERLAPPED at {};
    return LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at);
}

} // namespace

SaveLock SaveLock::shared(const Path &backupFolder)
{
    const HANDLE h = openLockFile(backupFolder);
    if (h == INVALID_HANDLE_VALUE)
        return SaveLock(kNone);
    if (!lockWhole(h, 0)) {
        CloseHandle(h);
        return SaveLock(kNone);
    }
    return SaveLock(reinterpret_cast<std::intptr_t>(h));
}

SaveLock SaveLock::exclusive(const Path &backupFolder)
{
    const HANDLE h = openLockFile(backupFolder);
    if (h == INVALID_HANDLE_VALUE)
        return SaveLock(kNone);
    if (!lockWhole(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) {
        CloseHandle(h);
        return SaveLock(kNone);
    }
    return SaveLock(reinterpret_cast<std::intptr_t>(h));
}

SaveLock::SaveLock(SaveLock &&other) noexcept : m_handle(other.m_handle)
{
    other.m_handle = kNone;
}

SaveLock::~SaveLock()
{
    if (m_handle != kNone)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle)); // releases the lock
}

void makeFolders(const Path &folder)
{
    // From the first separator after the drive ("C:\\").
    for (auto at = folder.find_first_of(L"\\/", 3); at != Path::npos; at = folder.find_first_of(L"\\/", at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
}

bool writeDurably(const Path &file, const std::string &bytes)
{
    Handle h = createNew(file);
    if (!h.valid())
        return false;
    if (!writeAll(h.get(), bytes.data(), bytes.size()) || !FlushFileBuffers(h.get()) || !h.close()) {
        h.reset();
        DeleteFileW(file.c_str());
        return false;
    }
    return true;
}

bool copyOver(const Path &from, const Path &to)
{
    Handle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    Handle target(CreateFileW(to.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    return source.valid() && target.valid() && GetFileSizeEx(source.get(), &size)
           && copyContent(source.get(), target.get(), size.QuadPart);
}

std::vector<Path> namesIn(const Path &folder)
{
    std::vector<Path> names;
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const Path name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

bool readBlocks(const Path &file, const std::function<void(const char *, std::size_t)> &sink)
{
    Handle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid())
        return false;
    std::vector<char> block(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.get(), block.data(), DWORD(block.size()), &got, nullptr))
            return false;
        if (got == 0)
            return true;
        sink(block.data(), std::size_t(got));
    }
}

bool isRegularFile(const Path &file)
{
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES
           && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}


} // namespace nativefs

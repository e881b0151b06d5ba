// The Windows half of the file-system seam. Plain Win32, no Qt, so that it
// is compiled and run by the Windows checks of the test suite.
#include "fs/NativeFiles.h"

#include <windows.h>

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

Path folderOf(const Path &path)
{
    const auto sep = path.find_last_of(L"\\/");
    return sep == Path::npos ? Path(L".") : path.substr(0, sep);
}

Path nameOf(const Path &path)
{
    const auto sep = path.find_last_of(L"\\/");
    return sep == Path::npos ? path : path.substr(sep + 1);
}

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

// Copies all of `from` over `to` from the start in blocks, then cuts `to`.
bool copyContent(HANDLE from, HANDLE to, LONGLONG expectedSize)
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
        copied += got;
    }
    return copied == expectedSize && SetEndOfFile(to) && FlushFileBuffers(to);
}

// Makes `folder` and its missing parents.
void makeFolders(const Path &folder)
{
    // From the first separator after the drive ("C:\\").
    for (auto at = folder.find_first_of(L"\\/", 3); at != Path::npos; at = folder.find_first_of(L"\\/", at + 1))
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
}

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
    Path backup;
    Handle copy = createUnique(backupFolder, nameOf(target), backup);
    if (!copy.valid())
        return result; // never overwrite without a copy
    if (!copyContent(file.get(), copy.get(), oldSize.QuadPart)) {
        copy.reset();
        DeleteFileW(backup.c_str());
        result.outcome = WriteOutcome::WriteError;
        return result;
    }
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
        result.outcome = WriteOutcome::NotRestored;
        result.backup = backup;
    }
    return result;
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

    Path temporary;
    Handle file = createUnique(folderOf(path), L"." + nameOf(path), temporary);
    if (!file.valid()) {
        if (exists && GetLastError() == ERROR_ACCESS_DENIED)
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

} // namespace nativefs

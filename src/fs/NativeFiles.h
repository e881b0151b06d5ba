// The few file operations that differ between POSIX systems and Windows,
// written without Qt so that the Windows half can be compiled and run where
// no Qt for Windows exists. Names are the system's own: bytes on POSIX,
// UTF-16 on Windows (see osPath() in fs/Files.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nativefs {

#ifdef _WIN32
using Path = std::wstring;
#else
using Path = std::string;
#endif

// How renameNoReplace makes sure it replaces nothing. Native is the normal
// way; the others are what POSIX falls back to where the file system lacks
// it. Windows always uses MoveFileExW without MOVEFILE_REPLACE_EXISTING.
enum class RenameMethod {
    Native,     // renameat2 with RENAME_NOREPLACE / MoveFileExW
    Link,       // link to the new name, then unlink the old one
    CheckFirst, // rename when nothing exists under the new name (not atomic)
};

// Renames `from` to `to` unless something exists under `to`. True when the
// file now has the new name.
bool renameNoReplace(const Path &from, const Path &to, RenameMethod first = RenameMethod::Native);

// True when files can be created in `folder` by this process.
bool folderWritable(const Path &folder);

// True when this process can list `folder` and enter it.
bool folderReadable(const Path &folder);

// Makes `folder` the current folder of the process. False when it cannot be.
bool setCurrentFolder(const Path &folder);
// The current folder of the process; empty when it cannot be told.
Path currentFolder();

// Removes the file `path` (a link itself, not what it leads to; never a
// folder). True when the name is gone.
bool removeFile(const Path &path);

// What is at `path`, links followed.
enum class EntryType { Missing, File, Folder, Other };
struct EntryStatus {
    EntryType type = EntryType::Missing;
    std::int64_t size = -1;
};
EntryStatus statusOf(const Path &path);

// The names in `folder` (no "." or ".."), unsorted, of the entries that are
// (or link to) regular files, or of those that are folders. Windows leaves
// out hidden and system entries. Empty when the folder cannot be read.
std::vector<Path> folderEntries(const Path &folder, bool folders);

// Opens `path` for reading (others may read it meanwhile but not write) as
// a C runtime file descriptor that child processes do not inherit; -1 when
// it cannot be, with errno set.
int openForReading(const Path &path);
void closeDescriptor(int fd);

// Reads the file at `path` whole, in one go, into a buffer of the caller's:
// `grow(n)` makes it n bytes long, keeping what it holds, and returns where
// it starts. `length` is the number of bytes read.
enum class ReadOutcome { Read, CannotOpen, TooLarge };
ReadOutcome readWholeFile(const Path &path, std::int64_t maxBytes, const std::function<char *(std::size_t)> &grow,
                          std::size_t &length);

// Up to `limit` bytes from the start of the file at `path`.
std::string readHead(const Path &path, std::size_t limit);

enum class WriteOutcome {
    Written,
    CannotCreate,  // nothing could be written; the file is untouched
    WriteError,    // a write failed; the file is as it was
    NotRestored,   // an in-place write failed and the old text could not be
                   // put back: it is kept in the backup copy
};

enum class WriteWay {
    Auto,     // replace the file, or write in place where a replacement
              // would lose what the file is
    InPlace,  // always in place (tests)
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::CannotCreate;
    bool inPlace = false;  // the file was (or would have been) written in place
    Path backup;           // with NotRestored: the copy of the old text
};

// Writes `size` bytes at `data` as the whole new content of `path`, checking
// every write. Normally a new file in the same folder replaces the old one
// (rename on POSIX, ReplaceFileW on Windows), with the old file's mode,
// owner and extended attributes (ACLs) copied over. Where that cannot keep
// the file what it is -- a file with more than one hard link, an owner or
// attributes this process cannot give a new file, a folder it cannot create
// files in -- the file is written in place: first a complete copy of the old
// text goes into `backupFolder` (made, private, when missing), then the file is
// overwritten and cut to the new size, and if anything fails the old text is
// copied back. A symbolic link stays a link: its target is written.
WriteResult writeFile(const Path &path, const char *data, std::size_t size, const Path &backupFolder,
                      WriteWay way = WriteWay::Auto);

} // namespace nativefs

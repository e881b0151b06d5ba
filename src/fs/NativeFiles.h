// The few file operations that differ between POSIX systems and Windows,
// written without Qt so that the Windows half can be compiled and run where
// no Qt for Windows exists. Names are the system's own: bytes on POSIX,
// UTF-16 on Windows (see osPath() in fs/Files.h).
#pragma once

#include <cstddef>
#include <string>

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

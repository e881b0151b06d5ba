// The record a save keeps while it runs, so that a save cut short by a
// crash or a kill is recognised and finished off the next time the tool
// looks, and the recovery that reads those records. Plain C++ without Qt:
// the same code serves the POSIX and the Windows half of the file-system
// seam (NativeFiles.h), each of which supplies the few calls declared at the
// end of this header.
//
// Everything lives in the backup folder, which is the tool's own:
//   NAME.ID.save  the record of a save in progress (ID: 16 hex digits)
//   NAME.ID.old   a write in place: the complete old text of the file
//   saves.lock    held shared by every running save, exclusively by a
//                 recovery, so that a recovery never touches a live save
// and the replacing save's new file beside the target is named
//   .NAME.ID.tmp
// and written only after the record that names it is on disk: such a file
// is removed only when a record names it, never by its name alone.
#pragma once

#include "fs/NativeFiles.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nativefs {

// Size and a 64-bit FNV-1a hash of a file's bytes: enough to tell the old
// text, the new text and a mixture of the two apart.
struct Fingerprint {
    std::uint64_t size = 0;
    std::uint64_t hash = 14695981039346656037ull;

    void add(const char *data, std::size_t length);
    bool operator==(const Fingerprint &) const = default;
    static Fingerprint of(const char *data, std::size_t length);
};

struct SaveRecord {
    enum class Way { InPlace, Replace };
    Way way = Way::InPlace;
    Path target;     // the file being saved, links resolved
    Path companion;  // in place: the backup copy; replacing: the new file beside the target
    Fingerprint before;  // in place: the old text
    Fingerprint after;   // in place: the new text
};

std::string formatRecord(const SaveRecord &record);
// Nothing for a record cut short (its writer died while writing it).
std::optional<SaveRecord> parseRecord(std::string_view text);

// A fresh 16-hex-digit save ID, and the names built from it.
std::string newSaveId();
Path recordPath(const Path &backupFolder, const Path &target, const std::string &id);
Path backupPath(const Path &backupFolder, const Path &target, const std::string &id);
Path temporaryPath(const Path &target, const std::string &id);

class SaveLock;
class RecordGuard;

// Picks the name of a replacing save's new file beside `target` and, with
// `lock` held, records it in `backupFolder` before the file exists;
// `guard` then removes the record when the save ends.
Path recordReplacingSave(const SaveLock &lock, const Path &backupFolder, const Path &target, RecordGuard &guard);

// What the recovery did with one interrupted save.
struct Recovered {
    enum class Outcome {
        Restored,     // the file was mixed; its old text is back
        NotRestored,  // the file is mixed and was not put back (it could not be, or it
                      // has been written since): the old text is kept in `backup`
    };
    Outcome outcome = Outcome::Restored;
    Path target;
    Path backup;
};

// Finishes every interrupted save recorded in `backupFolder`: a file written
// in place that holds neither its old nor its new text whole gets its old
// text back from the backup, unless it was written again well after the
// save (then it stays, and the backup with it); new files of replacing saves, records and
// copies no longer needed are removed. Does nothing while any save is
// running (it tries again the next time). Only what needs telling the user
// is returned; a save found complete, or one that never reached the file,
// is tidied away in silence.
std::vector<Recovered> recoverInterruptedSaves(const Path &backupFolder);

// ---- Supplied by each half of the seam.

// saves.lock in the backup folder, held while the object lives.
class SaveLock {
public:
    // Waits for a running recovery; several saves share the lock.
    static SaveLock shared(const Path &backupFolder);
    // Fails at once (invalid lock) while any save holds it.
    static SaveLock exclusive(const Path &backupFolder);
    SaveLock(SaveLock &&other) noexcept;
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;
    SaveLock &operator=(SaveLock &&) = delete;
    ~SaveLock();
    bool valid() const { return m_handle != kNone; }

private:
    static constexpr std::intptr_t kNone = -1;
    explicit SaveLock(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle = kNone;
};

// Makes `folder` and its missing parents, readable by the user only.
void makeFolders(const Path &folder);
// Creates `file` (which must not exist) with `bytes`, and makes it and its
// name durable before returning true.
bool writeDurably(const Path &file, const std::string &bytes);
// Copies all of `from` over `to` in place, cuts `to` there and flushes it.
bool copyOver(const Path &from, const Path &to);
// The names in a folder (no "." or "..").
std::vector<Path> namesIn(const Path &folder);
// Reads a whole file a block at a time into `sink`; false on any error.
bool readBlocks(const Path &file, const std::function<void(const char *, std::size_t)> &sink);
bool isRegularFile(const Path &file);
// (removeFile is in NativeFiles.h.)

// ---- Built on those.

// The whole content of a small file; nothing when it cannot be read.
std::optional<std::string> readSmallFile(const Path &file);
// The fingerprint of a file's content; nothing when it cannot be read.
std::optional<Fingerprint> fingerprintOf(const Path &file);

// Removes a save's record when the save ends, however it ends, unless told
// to keep it.
class RecordGuard {
public:
    RecordGuard() = default;
    RecordGuard(const RecordGuard &) = delete;
    RecordGuard &operator=(const RecordGuard &) = delete;
    ~RecordGuard() { drop(); }
    void set(Path path) { m_path = std::move(path); }
    void keep() { m_path.clear(); }
    void drop()
    {
        if (!m_path.empty())
            removeFile(m_path);
        m_path.clear();
    }

private:
    Path m_path;
};

} // namespace nativefs

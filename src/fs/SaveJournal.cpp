// The save record and the recovery of interrupted saves, shared by both
// halves of the file-system seam.
#include "fs/SaveJournal.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>

namespace nativefs {

namespace {

using Char = Path::value_type;

// parseRecord compares this line whole, so changing even one character makes every record already
// on disk unparsable. The recovery then treats such a record as cut short and deletes its backup
// along with it.
constexpr std::string_view kHeader = "kirakira save 1";
constexpr std::string_view kEnd = "end";
// newSaveId writes this many digits and stemOf looks for exactly as many: 16 digits of 4 bits hold
// one 64-bit random value.
constexpr std::size_t kIdLength = 16;

const char kHex[] = "0123456789abcdef";

// Every code unit of a path as hex digits: any name survives the record,
// line breaks included.
std::string hexOf(const Path &path)
{
    std::string out;
    for (Char c : path) {
        auto unit = static_cast<std::make_unsigned_t<Char>>(c);
        // Highest digit first, with a fixed number of digits per unit: '/' (0x2F) becomes "2f"
        // with one-byte units and "002f" with two-byte ones, so no separators are needed between
        // units.
        for (int shift = int(sizeof(Char)) * 8 - 4; shift >= 0; shift -= 4)
            out += kHex[(unit >> shift) & 0xF];
    }
    return out;
}

// The inverse of hexOf. Only the lowercase digits hexOf writes are accepted; an empty text gives
// an empty path, which parseRecord turns down.
std::optional<Path> pathOfHex(std::string_view hex)
{
    constexpr std::size_t digits = sizeof(Char) * 2;
    if (hex.size() % digits != 0)
        return std::nullopt;
    Path path;
    for (std::size_t at = 0; at < hex.size(); at += digits) {
        std::uint32_t unit = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = hex[at + i];
            const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (value < 0)
                return std::nullopt;
            // Each digit moves the earlier ones up by 4 bits: "2f" gives 2, then 2 * 16 + 15 = 47.
            unit = unit << 4 | std::uint32_t(value);
        }
        path += Char(unit);
    }
    return path;
}

Path widen(std::string_view ascii)
{
    return Path(ascii.begin(), ascii.end());
}

#ifdef _WIN32
constexpr Char kSeparator = L'\\';
#else
constexpr Char kSeparator = '/';
#endif

Path nameOf(const Path &path)
{
    const auto at = path.find_last_of(widen("/\\"));
    return at == Path::npos ? path : path.substr(at + 1);
}

Path folderOf(const Path &path)
{
    const auto at = path.find_last_of(widen("/\\"));
    // Without a separator the folder is the current one. A separator at index 0 is kept, so "/a"
    // gives "/" and not an empty path.
    return at == Path::npos ? widen(".") : at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

bool endsWith(const Path &text, std::string_view suffix)
{
    // The size test has to come first: the sizes are unsigned, and the subtraction would wrap for
    // a text shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), widen(suffix)) == 0;
}

// NAME.ID<suffix>, ID being 16 hex digits: the record's or the backup's
// name. The part before the suffix is returned (NAME.ID).
std::optional<Path> stemOf(const Path &name, std::string_view suffix)
{
    // The 2 stands for the dot before the ID and at least one character of NAME. With ".save" the
    // shortest name is 5 + 16 + 2 = 23 long, which also keeps the index of the dot below in range.
    if (!endsWith(name, suffix) || name.size() < suffix.size() + kIdLength + 2)
        return std::nullopt;
    const Path stem = name.substr(0, name.size() - suffix.size());
    const Path id = stem.substr(stem.size() - kIdLength);
    if (stem[stem.size() - kIdLength - 1] != Char('.'))
        return std::nullopt;
    for (Char c : id)
        if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f'))))
            return std::nullopt;
    return stem;
}

std::string fingerprintText(const Fingerprint &f)
{
    std::ostringstream out;
    out << f.size << ' ' << std::hex << f.hash;
    return out.str();
}

bool parseFingerprint(std::string_view text, Fingerprint &f)
{
    // Both numbers must be there with nothing but white space after them. On failure `f` may be
    // half filled, so callers have to discard it.
    std::istringstream in{std::string(text)};
    return bool(in >> f.size >> std::hex >> f.hash) && (in >> std::ws).eof();
}

// A file written well after its save was cut short holds someone's later
// text, which a put-back would destroy.
bool writtenSince(const Path &file, const Path &recordFile)
{
    std::error_code fileError, recordError;
    const auto fileTime = std::filesystem::last_write_time(std::filesystem::path(file), fileError);
    const auto recordTime = std::filesystem::last_write_time(std::filesystem::path(recordFile), recordError);
    // A time that cannot be read counts as not written since. The minute leaves room for the
    // save's own writes, which come after its record: a file 40 seconds newer than the record may
    // still be put back, one 90 seconds newer may not.
    return !fileError && !recordError && fileTime > recordTime + std::chrono::minutes(1);
}

} // namespace

void Fingerprint::add(const char *data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        // The byte is made unsigned first, as a negative char would also flip the upper bits of
        // the hash. The state carries over between calls, so the block sizes a file is read in do
        // not change its fingerprint.
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    size += length;
}

Fingerprint Fingerprint::of(const char *data, std::size_t length)
{
    Fingerprint f;
    f.add(data, length);
    return f;
}

// Seven lines, each ended by a line break. parseRecord finds them by position, so order and count
// must change in both functions together.
std::string formatRecord(const SaveRecord &record)
{
    std::string text(kHeader);
    text += '\n';
    text += record.way == SaveRecord::Way::InPlace ? "in-place\n" : "replace\n";
    text += "target " + hexOf(record.target) + '\n';
    text += "companion " + hexOf(record.companion) + '\n';
    text += "before " + fingerprintText(record.before) + '\n';
    text += "after " + fingerprintText(record.after) + '\n';
    text += kEnd;
    text += '\n';
    return text;
}

std::optional<SaveRecord> parseRecord(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // cut short
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() != 7 || lines[0] != kHeader || lines[6] != kEnd)
        return std::nullopt;
    SaveRecord record;
    if (lines[1] == "in-place")
        record.way = SaveRecord::Way::InPlace;
    else if (lines[1] == "replace")
        record.way = SaveRecord::Way::Replace;
    else
        return std::nullopt;
    auto field = [&lines](std::size_t index, std::string_view key) -> std::optional<std::string_view> {
        const std::string_view line = lines[index];
        // The key must be followed by a space: "target 2f" gives "2f", while "targets 2f" is
        // refused. The value may be empty here; the checks further down catch that.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
            return std::nullopt;
        return line.substr(key.size() + 1);
    };
    const auto target = field(2, "target");
    const auto companion = field(3, "companion");
    const auto before = field(4, "before");
    const auto after = field(5, "after");
    if (!target || !companion || !before || !after)
        return std::nullopt;
    const auto targetPath = pathOfHex(*target);
    const auto companionPath = pathOfHex(*companion);
    if (!targetPath || !companionPath || targetPath->empty() || companionPath->empty()
        || !parseFingerprint(*before, record.before) || !parseFingerprint(*after, record.after))
        return std::nullopt;
    record.target = *targetPath;
    record.companion = *companionPath;
    return record;
}

std::string newSaveId()
{
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           unsigned(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937_64(seed);
    }();
    std::uint64_t value = generator();
    std::string id(kIdLength, '0');
    // Filled from the last digit backwards, so leading zeros stay: a value of 0x2f gives fourteen
    // zeros and then "2f". stemOf depends on this fixed length.
    for (std::size_t i = kIdLength; i-- > 0; value >>= 4)
        id[i] = kHex[value & 0xF];
    return id;
}

Path recordPath(const Path &backupFolder, const Path &target, const std::string &id)
{
    return backupFolder + kSeparator + nameOf(target) + Char('.') + widen(id) + widen(".save");
}

// Differs from recordPath in the suffix alone. The recovery finds the backup by swapping the
// suffix of the record's name and does not use the record's companion for it.
Path backupPath(const Path &backupFolder, const Path &target, const std::string &id)
{
    return backupFolder + kSeparator + nameOf(target) + Char('.') + widen(id) + widen(".old");
}

Path temporaryPath(const Path &target, const std::string &id)
{
    return folderOf(target) + kSeparator + Char('.') + nameOf(target) + Char('.') + widen(id) + widen(".tmp");
}

Path recordReplacingSave(const SaveLock &lock, const Path &backupFolder, const Path &target, RecordGuard &guard)
{
    const std::string id = newSaveId();
    SaveRecord record;
    record.way = SaveRecord::Way::Replace;
    record.target = target;
    record.companion = temporaryPath(target, id);
    const Path recordFile = recordPath(backupFolder, target, id);
    // The guard is set only once the record is on disk. Without a valid lock, or when the write
    // fails, the name is still returned but no record exists, so a recovery would not find a
    // leftover new file.
    if (lock.valid() && writeDurably(recordFile, formatRecord(record)))
        guard.set(recordFile);
    return record.companion;
}

// The limit is tested before each block is added, so the text may pass 1 MiB by part of a block.
// Later blocks are read but dropped, and the shortened text is returned as a success.
std::optional<std::string> readSmallFile(const Path &file)
{
    std::string text;
    if (!readBlocks(file, [&text](const char *data, std::size_t n) {
            if (text.size() < (1 << 20))
                text.append(data, n);
        }))
        return std::nullopt;
    return text;
}

// An empty file still has a fingerprint (size 0 and the starting hash), so it is not confused with
// one that cannot be read.
std::optional<Fingerprint> fingerprintOf(const Path &file)
{
    Fingerprint f;
    if (!readBlocks(file, [&f](const char *data, std::size_t n) { f.add(data, n); }))
        return std::nullopt;
    return f;
}

std::vector<Recovered> recoverInterruptedSaves(const Path &backupFolder)
{
    std::vector<Recovered> told;
    // Held until the function returns, so no save can start between reading a record and acting on
    // it.
    const SaveLock lock = SaveLock::exclusive(backupFolder);
    if (!lock.valid())
        return told; // a save is running (or there is no folder, so nothing to do)
    const std::vector<Path> names = namesIn(backupFolder);
    for (const Path &name : names) {
        const auto stem = stemOf(name, ".save");
        if (!stem)
            continue;
        const Path recordFile = backupFolder + kSeparator + name;
        const Path backup = backupFolder + kSeparator + *stem + widen(".old");
        const auto text = readSmallFile(recordFile);
        const auto record = text ? parseRecord(*text) : std::nullopt;
        if (!record) {
            // Cut short: its save had not yet touched the file.
            removeFile(backup);
            removeFile(recordFile);
            continue;
        }
        if (record->way == SaveRecord::Way::Replace) {
            // The file itself is whole (a rename replaces it at once); the
            // new file the record names is ours and left over.
            if (isRegularFile(record->companion))
                removeFile(record->companion);
            // Removed after the new file, since nothing else names that file: in the other order,
            // a crash in between would leave it behind for good.
            removeFile(recordFile);
            continue;
        }
        const auto now = fingerprintOf(record->target);
        // Equal to `before` means the save had changed nothing yet, equal to `after` that it had
        // finished; the backup is not needed in either case. A target that cannot be read matches
        // neither and ends up as not restored.
        if (now && (*now == record->before || *now == record->after)) {
            removeFile(backup);
            removeFile(recordFile);
            continue;
        }
        // The order of the tests matters: the backup must prove to be the complete old text before
        // it overwrites anything, and the target is read again afterwards to confirm the copy. A
        // backup that cannot be read compares unequal, so the target stays untouched.
        if (now && !writtenSince(record->target, recordFile) && fingerprintOf(backup) == record->before
            && copyOver(backup, record->target)
            && fingerprintOf(record->target) == record->before) {
            removeFile(backup);
            removeFile(recordFile);
            told.push_back({Recovered::Outcome::Restored, record->target, {}});
            continue;
        }
        // Mixed and not put back (the copy cannot be written over it, or the
        // file was written since): the old text stays where the message
        // says; the record goes, so that this is said once and the copy is
        // never taken for a leftover.
        const Path kept = backupFolder + kSeparator + *stem + widen(".kept");
        // If the rename fails, the record stays and keeps the loop below from deleting the backup.
        // The next recovery then tries again and reports the file again.
        if (renameNoReplace(backup, kept))
            removeFile(recordFile);
        told.push_back({Recovered::Outcome::NotRestored, record->target, isRegularFile(kept) ? kept : backup});
    }
    // Backups whose save ended before its record was written.
    for (const Path &name : names) {
        const auto stem = stemOf(name, ".old");
        // Looks for the record on disk and not in `names`, which was listed before the loop above
        // removed records and renamed backups.
        if (stem && !isRegularFile(backupFolder + kSeparator + *stem + widen(".save")))
            removeFile(backupFolder + kSeparator + name);
    }
    return told;
}

} // namespace nativefs

// The Windows checks of the pieces that need no Qt: the paste back end
// against a plain Win32 window, the no-replace rename and the checked
// writer's Windows half. Cross-compiled with mingw-w64 and run under Wine by
// tst_windows. Prints one "PASS name" or "FAIL name -- why" line per check;
// the exit code is the number of failures.
//   wintest.exe              all checks
//   wintest.exe --own-clipboard READY DONE
//                            (internal) takes the clipboard with a window of
//                            its own, signals the event READY, waits for DONE
#include "fs/NativeFiles.h"
#include "fs/SaveJournal.h"
#include "platform/windows/WindowsPasteBackend.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>

namespace {

// Raised only by report() and handed back by wmain as the exit code. A process started with
// --own-clipboard has its own copy and never touches it.
int g_failures = 0;

// Records the result and returns, so a failed check does not stop the run. A caller whose next
// step depends on the result has to test it again itself, as the helper process and hard link
// checks do.
void report(const char *name, bool ok, const std::string &why = {})
{
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name, ok || why.empty() ? "" : " -- ", ok ? "" : why.c_str());
    // Flushed per line, so that the results so far are not lost in a buffer if a later check hangs
    // or crashes.
    std::fflush(stdout);
    if (!ok)
        ++g_failures;
}

// Runs the window's messages until `done` or the time is up. Tab moves the
// focus between the edit controls as in a dialog.
bool pumpUntil(HWND dialog, const std::function<bool()> &done, DWORD timeoutMs = 15000)
{
    // The 64-bit tick count does not wrap after 49.7 days of uptime as the 32-bit one does, so a
    // plain comparison with the end time is enough.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        MSG msg;
        // The queue is emptied before `done` is asked, because focus and text change only as their
        // messages are handled.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message that IsDialogMessageW has handled must not be dispatched a second time.
            // With a null dialog each message is dispatched directly.
            if (!dialog || !IsDialogMessageW(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // Asked before the clock, so a condition met in the last round still counts, and even a
        // timeout of 0 gives it one try.
        if (done())
            return true;
        if (GetTickCount64() >= end)
            return false;
        // Sleeps until a message arrives, but at most 20 ms: a condition such as a signalled event
        // brings no message and has to be polled.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

std::wstring textOf(HWND edit)
{
    // Holds 255 characters and the terminator; longer text would come back cut. The phrase used
    // here is far shorter.
    wchar_t buffer[256] = {};
    GetWindowTextW(edit, buffer, 256);
    return buffer;
}

HWND plainWindow(const wchar_t *title)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KirakiraCheckWindow";
    // A system colour stands in for a brush when given as its index plus one.
    wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    RegisterClassW(&wc); // fails harmlessly the second time
    return CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420, 160, nullptr,
                           nullptr, wc.hInstance, nullptr);
}

// True only when the system has accepted the text. `owner` becomes the clipboard owner and has to
// stay alive for as long as that ownership matters.
bool putText(HWND owner, const std::wstring &text)
{
    if (!OpenClipboard(owner))
        return false;
    // This call makes the window given to OpenClipboard the owner, besides dropping the old
    // contents.
    EmptyClipboard();
    // CF_UNICODETEXT ends with a null character, so that is copied too: the 19 characters of
    // "someone else's text" take 20 * 2 = 40 bytes.
    const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool ok = false;
    if (memory) {
        std::memcpy(GlobalLock(memory), text.c_str(), bytes);
        GlobalUnlock(memory);
        ok = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        // After a successful SetClipboardData the memory belongs to the system and must not be
        // freed here; after a failure it is still ours.
        if (!ok)
            GlobalFree(memory);
    }
    CloseClipboard();
    return ok;
}

// The target: a window with two edit controls, the first with the focus.
void checkPasteAndTab(PasteBackend &backend)
{
    HWND window = plainWindow(L"paste target");
    HWND first = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                 10, 10, 380, 24, window, HMENU(1), GetModuleHandleW(nullptr), nullptr);
    HWND second = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                  10, 50, 380, 24, window, HMENU(2), GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(window);
    SetFocus(first);
    // Activation may settle only while messages are pumped. The paste and Tab checks below rely on
    // the first field having the focus.
    const bool focused = pumpUntil(window, [&] { return GetForegroundWindow() == window && GetFocus() == first; });
    report("target window has the focus", focused);

    const std::wstring phrase = L"\u3053\u3093\u306b\u3061\u306f, world";
    report("phrase put on the clipboard", putText(window, phrase));
    report("clipboard check: taken by this program",
           backend.publishText("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf, world"));

    backend.sendPaste();
    const bool pasted = pumpUntil(window, [&] { return textOf(first) == phrase; });
    report("paste reaches the first edit control", pasted, "it holds " + std::to_string(textOf(first).size()) + " characters");
    backend.sendTab();
    // pumpUntil gets the window as its dialog, so IsDialogMessageW turns the Tab into a focus
    // move. That needs WS_TABSTOP on both fields.
    const bool tabbed = pumpUntil(window, [&] { return GetFocus() == second; });
    report("Tab moves the focus to the second edit control", tabbed);
    report("second edit control stays empty", textOf(second).empty());
    DestroyWindow(window);
}

// Another process takes the clipboard; the check must not call it ours.
void checkClipboardOfAnotherWindow(PasteBackend &backend)
{
    // The helper gets the events as inherited handles. This takes both the TRUE here and the TRUE
    // for handle inheritance in CreateProcessW; without either, the numbers on its command line
    // would mean nothing there.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // Both events are manual-reset and start unsignalled; once set they stay set, so a side that
    // looks late still sees them.
    HANDLE ready = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The path is quoted because it may contain spaces. The handles follow as decimal numbers, so
    // handles 500 and 504 end the line with "--own-clipboard 500 504", which gives wmain its argc
    // of 4.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --own-clipboard "
                           + std::to_wstring(reinterpret_cast<UINT_PTR>(ready)) + L" "
                           + std::to_wstring(reinterpret_cast<UINT_PTR>(done));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    report("helper process started", started);
    if (!started)
        return;
    const bool owned = WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0;
    report("helper process took the clipboard", owned);
    // The text is the very one the helper put there, so a refusal can only come from who owns the
    // clipboard, not from differing contents.
    if (owned)
        report("clipboard check: owned by another window", !backend.publishText("someone else's text"));
    // Set even when the helper never reported ready, so that it need not sit out its own 20
    // seconds.
    SetEvent(done);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(ready);
    CloseHandle(done);
}

// The helper's side. If it cannot fill the clipboard it exits without signalling READY, and the
// parent notices by its wait running out.
int ownClipboard(const wchar_t *readyArg, const wchar_t *doneArg)
{
    const HANDLE ready = reinterpret_cast<HANDLE>(std::wcstoull(readyArg, nullptr, 10));
    const HANDLE done = reinterpret_cast<HANDLE>(std::wcstoull(doneArg, nullptr, 10));
    HWND window = plainWindow(L"clipboard owner");
    if (!putText(window, L"someone else's text"))
        return 1;
    SetEvent(ready);
    // Keeps handling the window's messages while the zero-length wait polls DONE. The time limit
    // ends the helper even if the parent is gone. The window, and with it the ownership, lasts
    // until then.
    pumpUntil(nullptr, [&] { return WaitForSingleObject(done, 0) == WAIT_OBJECT_0; }, 20000);
    DestroyWindow(window);
    return 0;
}

std::wstring tempFolder()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps parallel runs apart. Later calls in one run give the same folder, as
    // the failure to create it again is ignored. GetTempPathW's result already ends with a
    // backslash.
    std::wstring folder = std::wstring(base) + L"kirakira-check-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

bool writeText(const std::wstring &path, const std::string &text)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(h);
    return ok;
}

// A file that cannot be opened gives a marker text, which matches none of the expected contents
// and so fails the comparison. At most 4096 bytes are read.
std::string readText(const std::wstring &path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "(cannot open)";
    char buffer[4096];
    DWORD got = 0;
    ReadFile(h, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(h);
    return std::string(buffer, got);
}

// Counts the files directly in the folder. Subfolders, "." and ".." are left out, and a missing
// folder counts as 0.
unsigned filesIn(const std::wstring &folder)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    unsigned count = 0;
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ++count;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return count;
}

// Listing, entering and removing: the calls the folder tree and the file
// list's delete command make.
void checkFolderCalls()
{
    const std::wstring folder = tempFolder() + L"\\calls";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\gone.txt";
    writeText(file, "x\r\n");
    report("folder can be listed", nativefs::folderReadable(folder));
    report("missing folder cannot", !nativefs::folderReadable(folder + L"\\missing"));
    // The relative name is found only if the process's current folder has really changed.
    report("folder entered", nativefs::setCurrentFolder(folder)
                                 && GetFileAttributesW(L"gone.txt") != INVALID_FILE_ATTRIBUTES);
    // The temporary path may be in its short 8.3 form, so its long form is what gets compared,
    // ignoring case. A length of MAX_PATH or more would mean the buffer was too small.
    wchar_t longForm[MAX_PATH];
    const DWORD longLength = GetLongPathNameW(folder.c_str(), longForm, MAX_PATH);
    report("current folder told", longLength > 0 && longLength < MAX_PATH
                                      && _wcsicmp(nativefs::currentFolder().c_str(), longForm) == 0);
    report("missing folder not entered", !nativefs::setCurrentFolder(folder + L"\\missing"));
    // Windows does not remove a folder that is a process's current one, so it is left before the
    // RemoveDirectoryW below.
    SetCurrentDirectoryW(L"C:\\");
    report("file removed", nativefs::removeFile(file) && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES);
    report("a folder is not removed as a file", !nativefs::removeFile(folder)
                                                    && GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES);
    RemoveDirectoryW(folder.c_str());
}

void checkFiles()
{
    const std::wstring folder = tempFolder();
    const std::wstring a = folder + L"\\a.txt", b = folder + L"\\b.txt", c = folder + L"\\c.txt";
    writeText(a, "alpha\r\n");
    writeText(b, "beta\r\n");
    report("rename refuses an existing name", !nativefs::renameNoReplace(a, b));
    report("refused rename leaves both files", readText(a) == "alpha\r\n" && readText(b) == "beta\r\n");
    report("rename to a free name", nativefs::renameNoReplace(a, c) && readText(c) == "alpha\r\n"
                                        && GetFileAttributesW(a.c_str()) == INVALID_FILE_ATTRIBUTES);

    const std::wstring backup = folder + L"\\cache\\backup"; // made by the first write in place
    // The length is in bytes with CR and LF counted: "new\r\n" is 5. The file has a single name
    // here, so it is expected to be replaced and not written in place.
    nativefs::WriteResult r = nativefs::writeFile(c, "new\r\n", 5, backup);
    report("save replaces the file", r.outcome == nativefs::WriteOutcome::Written && !r.inPlace
                                         && readText(c) == "new\r\n");
    r = nativefs::writeFile(folder + L"\\fresh.txt", "first\r\n", 7, backup);
    report("save creates a new file", r.outcome == nativefs::WriteOutcome::Written && readText(folder + L"\\fresh.txt") == "first\r\n");

    const std::wstring linked = folder + L"\\linked.txt";
    // A second name for c.txt: replacing the file would leave the old text under this one. It is
    // also the fourth file in the count below, beside b.txt, c.txt and fresh.txt.
    const bool link = CreateHardLinkW(linked.c_str(), c.c_str(), nullptr);
    report("hard link made", link);
    if (link) {
        r = nativefs::writeFile(c, "linked text\r\n", 13, backup);
        report("hard-linked file is written in place", r.outcome == nativefs::WriteOutcome::Written && r.inPlace);
        report("both names show the new text", readText(c) == "linked text\r\n" && readText(linked) == "linked text\r\n");
    }
    r = nativefs::writeFile(b, "in place\r\n", 10, backup, nativefs::WriteWay::InPlace);
    report("forced write in place, cut to the new size", r.outcome == nativefs::WriteOutcome::Written
                                                             && readText(b) == "in place\r\n");
    // The backup folder keeps its lock file, nothing else.
    report("no temporary file or backup copy left", filesIn(folder) == 4 && filesIn(backup) == 1,
           std::to_string(filesIn(folder)) + " files, " + std::to_string(filesIn(backup)) + " copies");
    report("folder is writable", nativefs::folderWritable(folder));
}

// What a crash leaves: a file half written in place with its record and the
// copy of its old text in the backup folder, and a replacing save's new file
// beside it. The recovery waits while a save runs, then puts the old text
// back and removes what is the tool's, nothing of the user's.
void checkInterruptedSaves()
{
    const std::wstring folder = tempFolder() + L"\\crash";
    const std::wstring backup = folder + L"\\backup";
    nativefs::makeFolders(backup);
    const std::wstring target = folder + L"\\notes.txt";
    const std::string oldText = "old text\r\nold tail\r\n", newText = "new\r\n";
    // The first 5 bytes are new and the other 15 old: "new\r\next\r\nold tail\r\n". This equals
    // neither the old nor the new text, so neither fingerprint in the record fits it.
    writeText(target, newText + oldText.substr(newText.size()));
    // A file of the user's whose name resembles a leftover; the recovery must not touch it.
    writeText(folder + L"\\.notes.txt.bak", "mine\r\n");
    // One id goes into both the copy's path and the record's path, which ties the two to the same
    // save.
    const std::string id = nativefs::newSaveId();
    nativefs::SaveRecord record;
    record.target = target;
    record.companion = nativefs::backupPath(backup, target, id);
    record.before = nativefs::Fingerprint::of(oldText.data(), oldText.size());
    record.after = nativefs::Fingerprint::of(newText.data(), newText.size());
    writeText(record.companion, oldText);
    report("save record written", nativefs::writeDurably(nativefs::recordPath(backup, target, id),
                                                         nativefs::formatRecord(record)));
    std::wstring temporary;
    {
        // Held to the end of the block. The same recovery call has to find nothing inside the
        // block and do its work after it.
        const nativefs::SaveLock running = nativefs::SaveLock::shared(backup);
        nativefs::RecordGuard guard;
        temporary = nativefs::recordReplacingSave(running, backup, target, guard);
        guard.keep();
        // The new file is written but never moved over the target, which leaves this second save
        // unfinished.
        writeText(temporary, newText);
        report("no recovery while a save runs", nativefs::recoverInterruptedSaves(backup).empty()
                                                    && readText(target) != oldText);
    }
    // One entry is expected although two saves were left open: the replacing save had not touched
    // its target, so there is nothing to tell about it.
    const auto found = nativefs::recoverInterruptedSaves(backup);
    report("mixed file put back and told",
           found.size() == 1 && found[0].outcome == nativefs::Recovered::Outcome::Restored && found[0].target == target
               && readText(target) == oldText);
    // What stays is notes.txt and the user's .notes.txt.bak, and a single file in the backup
    // folder.
    report("leftovers removed, the user's file kept",
           filesIn(folder) == 2 && readText(folder + L"\\.notes.txt.bak") == "mine\r\n" && filesIn(backup) == 1
               && GetFileAttributesW(temporary.c_str()) == INVALID_FILE_ATTRIBUTES,
           std::to_string(filesIn(folder)) + " files, " + std::to_string(filesIn(backup)) + " in the backup folder");
    report("told once", nativefs::recoverInterruptedSaves(backup).empty());
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    // Tested before any check runs; otherwise the helper would run the checks too and start a
    // helper of its own.
    if (argc == 4 && std::wstring(argv[1]) == L"--own-clipboard")
        return ownClipboard(argv[2], argv[3]);
    const auto backend = createWindowsPasteBackend();
    checkFolderCalls();
    checkFiles();
    checkInterruptedSaves();
    checkPasteAndTab(*backend);
    checkClipboardOfAnotherWindow(*backend);
    return g_failures;
}

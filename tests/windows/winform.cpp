// A small Win32 program for the end-to-end test under Wine, another process
// beside kirakira.exe:
//   winform.exe RESULT        a form with two edit fields; whenever one of
//                             them changes, RESULT gets both texts, UTF-8,
//                             one line each
//   winform.exe --lock FILE READY
//                             holds FILE open without sharing it (as an
//                             editor that keeps a file locked), creates READY,
//                             and waits until it is ended
#include <windows.h>

#include <string>

namespace {

HWND g_fields[2] = {};
HWND g_focused = nullptr; // the field that had the focus last
std::wstring g_result;

std::string utf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring textOf(HWND edit)
{
    std::wstring text(std::size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(std::size_t(GetWindowTextW(edit, text.data(), int(text.size()))));
    return text;
}

// Written to a new file and moved over the old one, so that the test never
// reads half of it.
void writeResult()
{
    const std::string bytes = utf8(textOf(g_fields[0])) + "\n" + utf8(textOf(g_fields[1])) + "\n";
    const std::wstring partial = g_result + L".part";
    const HANDLE h = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
    MoveFileExW(partial.c_str(), g_result.c_str(), MOVEFILE_REPLACE_EXISTING);
}

LRESULT CALLBACK formProc(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(w) == EN_CHANGE)
            writeResult();
        if (HIWORD(w) == EN_SETFOCUS)
            g_focused = HWND(l);
        break;
    case WM_ACTIVATE:
        // Back in front: the focus goes to the field that had it, as in a
        // dialog (the default handling would focus the window itself).
        if (LOWORD(w) != WA_INACTIVE) {
            SetFocus(g_focused ? g_focused : g_fields[0]);
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

int form(const std::wstring &result)
{
    g_result = result;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = formProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KirakiraTestForm";
    wc.hbrBackground = HBRUSH(COLOR_BTNFACE + 1);
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"Kirakira test form", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500,
                                  100, 400, 140, nullptr, nullptr, wc.hInstance, nullptr);
    for (int i = 0; i < 2; ++i)
        g_fields[i] = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                                      10, 10 + 40 * i, 360, 24, window, HMENU(INT_PTR(i + 1)), wc.hInstance, nullptr);
    SetForegroundWindow(window);
    SetFocus(g_fields[0]);
    writeResult();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Tab moves between the fields as in a dialog.
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return 0;
}

int lock(const std::wstring &file, const std::wstring &ready)
{
    const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    const HANDLE r = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(r);
    Sleep(INFINITE);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && std::wstring(argv[1]) == L"--lock")
        return lock(argv[2], argv[3]);
    if (argc == 2)
        return form(argv[1]);
    return 2;
}

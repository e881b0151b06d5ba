#include "platform/windows/WindowsPasteBackend.h"

#include <windows.h>

#include <initializer_list>
#include <utility>

namespace {

// Key presses and releases through SendInput, all of one sequence in one call
// so that no key of the user's comes between them.
void sendKeys(std::initializer_list<std::pair<WORD, bool>> keys)
{
    INPUT inputs[8] = {};
    UINT count = 0;
    for (const auto &[key, down] : keys) {
        if (count == 8)
            break;
        INPUT &in = inputs[count++];
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = key;
        in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    }
    SendInput(count, inputs, sizeof(INPUT));
}

bool ofThisProcess(HWND window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process == GetCurrentProcessId();
}

// The last window of another program that was in front: the window a pick
// returns to. The system's foreground event tells of each change on Windows;
// Wine does not send it, so the foreground window is also looked at every
// 50 ms. Both run on the user-interface thread, from its message loop.
HWND g_lastOther = nullptr;

void notice(HWND front)
{
    if (!front)
        return;
    front = GetAncestor(front, GA_ROOT);
    if (front && IsWindowVisible(front) && !ofThisProcess(front))
        g_lastOther = front;
}

void CALLBACK onForeground(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG, DWORD, DWORD)
{
    if (object == OBJID_WINDOW)
        notice(window);
}

void CALLBACK onPoll(HWND, UINT, UINT_PTR, DWORD)
{
    notice(GetForegroundWindow());
}

class WindowsPasteBackend final : public PasteBackend {
public:
    WindowsPasteBackend()
    {
        notice(GetForegroundWindow());
        m_hook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, onForeground, 0, 0,
                                 WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
        m_timer = SetTimer(nullptr, 0, 50, onPoll);
    }
    ~WindowsPasteBackend() override
    {
        if (m_hook)
            UnhookWinEvent(m_hook);
        if (m_timer)
            KillTimer(nullptr, m_timer);
    }

    Readiness prepare(bool) override { return {true, {}}; }
    // The program has put the text on the clipboard already: it is there
    // when the clipboard's owner, the window that last emptied it to put its
    // data there (Qt's own clipboard window when this program did), belongs
    // to this process. A clipboard without an owner was emptied by someone
    // else.
    bool publishText(const std::string &) override
    {
        const HWND owner = GetClipboardOwner();
        return owner && ofThisProcess(owner);
    }

    // The window of another program that was in front last is brought back
    // while this program is still in front, which the system allows. Without
    // one (nothing else was used since the start), the system's own Alt+Tab.
    Return returnToPrevious() override
    {
        notice(GetForegroundWindow());
        if (g_lastOther && !IsWindow(g_lastOther))
            g_lastOther = nullptr;
        m_target = g_lastOther;
        if (!m_target) {
            sendKeys({{VK_MENU, true}, {VK_TAB, true}, {VK_TAB, false}, {VK_MENU, false}});
            return {true, {}};
        }
        if (IsIconic(m_target))
            ShowWindow(m_target, SW_RESTORE);
        if (!SetForegroundWindow(m_target))
            return {true, "前のウィンドウに戻れませんでした"};
        return {true, {}};
    }

    // A pick runs when the mouse button goes down; the window manager can
    // give the focus back to this window while the button is still down (as
    // Wine's does): once it is up, the window returned to is asked again.
    bool previousHasFocus() override
    {
        const HWND front = GetForegroundWindow();
        if (m_target && front != m_target && IsWindow(m_target) && ofThisProcess(front)
            && !(GetAsyncKeyState(VK_LBUTTON) & 0x8000))
            SetForegroundWindow(m_target);
        return front && !ofThisProcess(front);
    }

    void sendPaste() override
    {
        sendKeys({{VK_CONTROL, true}, {'V', true}, {'V', false}, {VK_CONTROL, false}});
    }

    bool pasteFetched() override { return true; }

    void sendTab() override { sendKeys({{VK_TAB, true}, {VK_TAB, false}}); }

private:
    HWINEVENTHOOK m_hook = nullptr;
    UINT_PTR m_timer = 0;
    HWND m_target = nullptr;
};

} // namespace

std::unique_ptr<PasteBackend> createWindowsPasteBackend()
{
    return std::make_unique<WindowsPasteBackend>();
}

#include "platform/windows/WindowsPasteBackend.h"

#include <windows.h>

namespace {

void press(BYTE key)
{
    keybd_event(key, 0, 0, 0);
}

void release(BYTE key)
{
    keybd_event(key, 0, KEYEVENTF_KEYUP, 0);
}

class WindowsPasteBackend final : public PasteBackend {
public:
    bool available() const override { return true; }
    // The clipboard's owner is the window that last emptied it to put its
    // data there (Qt's own clipboard window when this program did): taken
    // when that window belongs to this process. A clipboard without an owner
    // was emptied by someone else.
    bool clipboardTaken() override
    {
        const HWND owner = GetClipboardOwner();
        if (!owner)
            return false;
        DWORD process = 0;
        GetWindowThreadProcessId(owner, &process);
        return process == GetCurrentProcessId();
    }

    // Alt down, Tab down, Tab up, Alt up: the system returns to the window
    // that was active before ours.
    bool returnToPrevious() override
    {
        press(VK_MENU);
        press(VK_TAB);
        release(VK_TAB);
        release(VK_MENU);
        return true;
    }

    bool previousHasFocus() override
    {
        HWND front = GetForegroundWindow();
        if (!front)
            return false;
        DWORD process = 0;
        GetWindowThreadProcessId(front, &process);
        return process != GetCurrentProcessId();
    }

    void sendPaste() override
    {
        press(VK_CONTROL);
        press(0x56); // V
        release(0x56);
        release(VK_CONTROL);
    }

    bool pasteFetched() override { return true; }

    void sendTab() override
    {
        press(VK_TAB);
        release(VK_TAB);
    }
};

} // namespace

std::unique_ptr<PasteBackend> createWindowsPasteBackend()
{
    return std::make_unique<WindowsPasteBackend>();
}

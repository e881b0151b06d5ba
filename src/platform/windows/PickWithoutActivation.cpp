#include "platform/windows/PickWithoutActivation.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <windows.h>

namespace {

HWND handleOf(QWidget *window)
{
    return reinterpret_cast<HWND>(window->winId());
}

// Both are needed: WS_EX_NOACTIVATE keeps a click from taking the keyboard
// focus (under Wine the window manager asks the window first, before any
// message about the click), the answer to WM_MOUSEACTIVATE keeps the system
// from activating the window (Wine does not look at the style there). The
// style follows the mouse, so that a click elsewhere activates as usual.
void setNoActivate(HWND hwnd, bool on)
{
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    const LONG_PTR wanted = on ? (style | WS_EX_NOACTIVATE) : (style & ~LONG_PTR(WS_EX_NOACTIVATE));
    if (wanted != style)
        SetWindowLongPtrW(hwnd, GWL_EXSTYLE, wanted);
}

class ActivateOnlyOutside final : public QObject, public QAbstractNativeEventFilter {
public:
    ActivateOnlyOutside(QWidget *window, QWidget *pickList)
        : QObject(window)
        , m_window(window)
        , m_pickList(pickList)
    {
        window->installEventFilter(this);
        pickList->installEventFilter(this);
        qApp->installNativeEventFilter(this);
    }
    ~ActivateOnlyOutside() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &, void *message, qintptr *result) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != WM_MOUSEACTIVATE || msg->hwnd != handleOf(m_window) || !m_pickList->underMouse())
            return false;
        *result = MA_NOACTIVATE;
        return true;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
            if (watched == m_pickList)
                setNoActivate(handleOf(m_window), event->type() == QEvent::Enter);
            break;
        case QEvent::Show:
        case QEvent::WinIdChange:
            // A change of window flags (常に前面) makes the window anew.
            if (watched == m_window)
                setNoActivate(handleOf(m_window), m_pickList->underMouse());
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *m_window;
    QWidget *m_pickList;
};

} // namespace

void activateOnlyOutside(QWidget *window, QWidget *pickList)
{
    new ActivateOnlyOutside(window, pickList);
}

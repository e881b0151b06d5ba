#include "platform/x11/X11PasteBackend.h"

#include "platform/x11/X11Clipboard.h"

#include <QByteArray>
#include <QEventLoop>
#include <QGuiApplication>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// How long Alt stays down after Tab when switching with Alt+Tab: a window
// manager that has just started takes more than 20 ms to take the keyboard
// on its first switch; 50 ms and more worked every time.
constexpr int kAltHoldMs = 100;
// How long a keycode borrowed for a key the layout lacks keeps its keysym:
// the target reads the mapping when it handles the key, which can be later.
constexpr int kSpareKeyHoldMs = 2000;
constexpr int kRecentWindows = 32;

// A window that went away between two requests must not end the program.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

class X11PasteBackend final : public PasteBackend {
public:
    X11PasteBackend(Display *display, X11Switch how, quint32 ownBase, quint32 ownMask);
    ~X11PasteBackend() override;

    Readiness prepare(bool) override { return {true, {}}; }
    bool publishText(const std::string &utf8) override;
    Return returnToPrevious() override;
    bool previousHasFocus() override;
    void sendPaste() override;
    bool pasteFetched() override;
    void sendTab() override;

private:
    bool isOwn(Window w) const { return w && (w & ~Window(m_ownMask)) == m_ownBase; }
    void readEvents();
    void noteActiveWindow();
    Window activeWindow();
    QList<Window> clientList();
    QList<Window> focusChain(bool *complete);
    bool focusInside(Window top);
    bool focusOutsideOwnWindows();
    bool supportsActivation();
    KeyCode keycodeFor(KeySym sym);
    void tap(KeyCode key);
    void restoreSpareKey();

    Display *m_display;
    Window m_root;
    X11Switch m_how;
    quint32 m_ownBase;
    quint32 m_ownMask;
    Atom m_activeAtom, m_clientListAtom, m_supportedAtom;
    std::unique_ptr<ClipboardRequestWatch> m_clipboard;
    QSocketNotifier *m_notifier = nullptr;
    QList<Window> m_recent;        // foreign windows that were active, latest first
    Window m_target = 0;           // the window returned to by activation
    bool m_awaitingFetch = false;
    bool m_fetched = false;
    KeyCode m_spareKey = 0;        // a keycode lent to a key the layout lacks
    QTimer m_spareTimer;
    KeyCode m_heldAlt = 0;
};

X11PasteBackend::X11PasteBackend(Display *display, X11Switch how, quint32 ownBase, quint32 ownMask)
    : m_display(display)
    , m_root(DefaultRootWindow(display))
    , m_how(how)
    , m_ownBase(ownBase)
    , m_ownMask(ownMask)
{
    m_activeAtom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    m_clientListAtom = XInternAtom(m_display, "_NET_CLIENT_LIST", False);
    m_supportedAtom = XInternAtom(m_display, "_NET_SUPPORTED", False);
    // Sees, before Qt answers it, another program's request for the
    // clipboard's contents.
    m_clipboard = ClipboardRequestWatch::create([this](ClipboardRequestWatch::Request request) {
        if (m_awaitingFetch && request == ClipboardRequestWatch::Request::Contents) {
            m_fetched = true;
            m_awaitingFetch = false;
        }
    });
    if (m_how == X11Switch::Auto)
        m_how = supportsActivation() ? X11Switch::Activate : X11Switch::AltTab;

    XSelectInput(m_display, m_root, PropertyChangeMask);
    noteActiveWindow();
    XFlush(m_display);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });

    m_spareTimer.setSingleShot(true);
    m_spareTimer.setInterval(kSpareKeyHoldMs);
    QObject::connect(&m_spareTimer, &QTimer::timeout, [this] { restoreSpareKey(); });
}

X11PasteBackend::~X11PasteBackend()
{
    if (m_heldAlt)
        XTestFakeKeyEvent(m_display, m_heldAlt, False, CurrentTime);
    restoreSpareKey();
    delete m_notifier;
    XSync(m_display, False);
    XCloseDisplay(m_display);
}

void X11PasteBackend::readEvents()
{
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == m_activeAtom)
            noteActiveWindow();
    }
}

void X11PasteBackend::noteActiveWindow()
{
    const Window w = activeWindow();
    if (!w || w == m_root || isOwn(w))
        return;
    m_recent.removeAll(w);
    m_recent.prepend(w);
    if (m_recent.size() > kRecentWindows)
        m_recent.removeLast();
}

Window X11PasteBackend::activeWindow()
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(m_display, m_root, m_activeAtom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success
        && data && format == 32 && count == 1)
        w = Window(reinterpret_cast<unsigned long *>(data)[0]);
    if (data)
        XFree(data);
    return w;
}

QList<Window> X11PasteBackend::clientList()
{
    QList<Window> windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(m_display, m_root, m_clientListAtom, 0, 65536, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success
        && data && format == 32) {
        const auto *ids = reinterpret_cast<unsigned long *>(data);
        for (unsigned long i = 0; i < count; ++i)
            windows.append(Window(ids[i]));
    }
    if (data)
        XFree(data);
    return windows;
}

bool X11PasteBackend::supportsActivation()
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(m_display, m_root, m_supportedAtom, 0, 65536, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success
        && data && format == 32) {
        const auto *atoms = reinterpret_cast<unsigned long *>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = Atom(atoms[i]) == m_activeAtom;
    }
    if (data)
        XFree(data);
    return found;
}

// Qt has put the text on the clipboard: it is there when Qt's window owns it.
bool X11PasteBackend::publishText(const std::string &)
{
    return m_clipboard && isOwn(XGetSelectionOwner(m_display, m_clipboard->clipboardAtom()));
}

PasteBackend::Return X11PasteBackend::returnToPrevious()
{
    readEvents();
    const QList<Window> clients = clientList();
    m_target = 0;
    if (m_how == X11Switch::Activate) {
        for (Window w : m_recent) {
            if (clients.contains(w)) {
                m_target = w;
                break;
            }
        }
        if (!m_target)
            return {};
        // Its focus events wake the wait for the focus at once.
        XSelectInput(m_display, m_target, FocusChangeMask);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_target;
        event.xclient.message_type = m_activeAtom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // a request on the user's behalf
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(m_display);
        return {true, {}};
    }

    bool otherWindow = false;
    for (Window w : clients)
        otherWindow = otherWindow || !isOwn(w);
    if (!otherWindow)
        return {};
    const KeyCode alt = keycodeFor(XK_Alt_L);
    const KeyCode tab = keycodeFor(XK_Tab);
    if (!alt || !tab)
        return {};
    XTestFakeKeyEvent(m_display, alt, True, CurrentTime);
    m_heldAlt = alt;
    tap(tab);
    // Alt stays down while the window manager takes the keyboard; the event
    // loop keeps running meanwhile.
    QEventLoop loop;
    QTimer::singleShot(kAltHoldMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    XTestFakeKeyEvent(m_display, alt, False, CurrentTime);
    m_heldAlt = 0;
    XSync(m_display, False);
    return {true, {}};
}

// The window holding the input focus, then its ancestors up to (not
// including) the root. `complete` is false when an ancestor could not be
// queried, so the list ends early.
QList<Window> X11PasteBackend::focusChain(bool *complete)
{
    *complete = true;
    QList<Window> chain;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    if (focus == PointerRoot)
        return chain;
    for (Window w = focus; w && w != m_root;) {
        chain.append(w);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, w, &root, &parent, &children, &count)) {
            *complete = false;
            break;
        }
        if (children)
            XFree(children);
        w = parent;
    }
    return chain;
}

bool X11PasteBackend::focusInside(Window top)
{
    bool complete = true;
    return focusChain(&complete).contains(top);
}

// For window managers without _NET_ACTIVE_WINDOW.
bool X11PasteBackend::focusOutsideOwnWindows()
{
    bool complete = true;
    const QList<Window> chain = focusChain(&complete);
    if (chain.isEmpty() || !complete)
        return false;
    return std::none_of(chain.cbegin(), chain.cend(), [this](Window w) { return isOwn(w); });
}

bool X11PasteBackend::previousHasFocus()
{
    readEvents();
    const Window active = activeWindow();
    if (m_how == X11Switch::Activate)
        return m_target && active == m_target && focusInside(m_target);
    if (!supportsActivation())
        return focusOutsideOwnWindows();
    return active && active != m_root && !isOwn(active) && focusInside(active);
}

// The keycode that gives `sym` in the current group without Shift, or 0.
KeyCode X11PasteBackend::keycodeFor(KeySym sym)
{
    XkbStateRec state{};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    const KeyCode code = XKeysymToKeycode(m_display, sym);
    if (code && XkbKeycodeToKeysym(m_display, code, state.group, 0) == sym)
        return code;
    if (code && XkbKeycodeToKeysym(m_display, code, 0, 0) == sym && XkbKeycodeToKeysym(m_display, code, state.group, 0) == NoSymbol)
        return code;
    if (m_spareKey && XkbKeycodeToKeysym(m_display, m_spareKey, state.group, 0) == sym)
        return m_spareKey;

    // The layout lacks the key: lend it an unused keycode for a while.
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(m_display, &minCode, &maxCode);
    KeySym *map = XGetKeyboardMapping(m_display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (!map)
        return 0;
    KeyCode spare = 0;
    for (int c = maxCode; c >= minCode && !spare; --c) {
        bool empty = true;
        for (int i = 0; i < perCode && empty; ++i)
            empty = map[(c - minCode) * perCode + i] == NoSymbol;
        if (empty)
            spare = KeyCode(c);
    }
    XFree(map);
    if (!spare)
        return 0;
    restoreSpareKey();
    KeySym syms[1] = {sym};
    XChangeKeyboardMapping(m_display, spare, 1, syms, 1);
    XSync(m_display, False);
    m_spareKey = spare;
    m_spareTimer.start();
    return spare;
}

void X11PasteBackend::restoreSpareKey()
{
    if (!m_spareKey)
        return;
    KeySym none[1] = {NoSymbol};
    XChangeKeyboardMapping(m_display, m_spareKey, 1, none, 1);
    XSync(m_display, False);
    m_spareKey = 0;
}

void X11PasteBackend::tap(KeyCode key)
{
    XTestFakeKeyEvent(m_display, key, True, CurrentTime);
    XTestFakeKeyEvent(m_display, key, False, CurrentTime);
    XSync(m_display, False);
}

void X11PasteBackend::sendPaste()
{
    const KeyCode control = keycodeFor(XK_Control_L);
    const KeyCode v = keycodeFor(XK_v);
    if (!control || !v)
        return;
    m_fetched = false;
    m_awaitingFetch = true;
    XTestFakeKeyEvent(m_display, control, True, CurrentTime);
    XTestFakeKeyEvent(m_display, v, True, CurrentTime);
    XTestFakeKeyEvent(m_display, v, False, CurrentTime);
    XTestFakeKeyEvent(m_display, control, False, CurrentTime);
    XSync(m_display, False);
}

bool X11PasteBackend::pasteFetched()
{
    if (!m_fetched)
        return false;
    // Our answer must reach the server before any key that follows it.
    QGuiApplication::sync();
    return true;
}

void X11PasteBackend::sendTab()
{
    if (const KeyCode tab = keycodeFor(XK_Tab))
        tap(tab);
}

} // namespace

std::unique_ptr<PasteBackend> createX11PasteBackend(X11Switch how)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    XSetErrorHandler(ignoreXError);
    // Every resource of Qt's own connection shares its id base.
    xcb_connection_t *qt = x11->connection();
    const quint32 mask = xcb_get_setup(qt)->resource_id_mask;
    const quint32 base = xcb_generate_id(qt) & ~mask;
    return std::make_unique<X11PasteBackend>(display, how, base, mask);
}

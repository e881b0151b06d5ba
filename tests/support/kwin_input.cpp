// Clicks and keys for end-to-end tests on a headless KWin, through KWin's
// fake input (offered to this client by a desktop entry that asks for it, or
// when KWin runs with its permission checks off). Reads one command a line from standard input and answers
// "ok" once KWin has processed it (or "error ..." and exits):
//   click X Y          left click at a point of the screen
//   key CODE           press and release an evdev key code
//   chord CODE CODE    the first held while the second is pressed
//   windows            one line a window, "window <active 0|1> <pid> <title>",
//                      before the "ok"
//   clip               the Wayland clipboard's text, read through data
//                      control: "clip <text>" ("clip" alone: none), before the "ok"
#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Bound by global() during the first roundtrip in main(), and null when not offered. Only
// fakeInput is required: without windowManagement the windows command lists nothing, and without
// dataControl clip ends the program with an error.
org_kde_kwin_fake_input *fakeInput = nullptr;
org_kde_plasma_window_management *windowManagement = nullptr;
wl_seat *seat = nullptr;
zwlr_data_control_manager_v1 *dataControl = nullptr;
zwlr_data_control_offer_v1 *selection = nullptr;   // the clipboard's offer, if any

void dataOffer(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *) {}
// Runs whenever the clipboard changes; offer is null when it is empty. The client owns each offer,
// so the previous one is destroyed here, and readers of selection must expect null.
void selected(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    if (selection)
        zwlr_data_control_offer_v1_destroy(selection);
    selection = offer;
}
void finished(void *, zwlr_data_control_device_v1 *) {}
// The primary selection is not used, but its offers still belong to this client and would pile up
// if not destroyed.
void primarySelected(void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer)
{
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}

// The clipboard's text as UTF-8, read within two seconds.
std::string clipboardText(wl_display *display)
{
    // Takes in any pending change of the clipboard, so that selection is the current offer.
    wl_display_roundtrip(display);
    if (!selection)
        return {};
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    zwlr_data_control_offer_v1_receive(selection, "text/plain;charset=utf-8", fds[1]);
    // The request sits in the client's buffer until flushed; without this the poll below would
    // wait for a source that was never asked.
    wl_display_flush(display);
    // The pipe reports its end only once every write end is closed, this one included; otherwise
    // read() would never return 0.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    pollfd ready{fds[0], POLLIN, 0};
    // The two seconds count anew for each piece. The loop ends when none comes in that time, at
    // the end of the data or on a read error, and the text read so far is kept.
    while (poll(&ready, 1, 2000) > 0) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    close(fds[0]);
    return text;
}

struct Window {
    std::string title;
    uint32_t pid = 0;
    bool active = false;
};
// Keyed by the handle, which windowWithUuid() adds and unmapped() removes and destroys. The order
// is that of the pointers, not of stacking or opening.
std::map<org_kde_plasma_window *, Window> windows;

void title(void *, org_kde_plasma_window *window, const char *text) { windows[window].title = text; }
// The empty handlers must stay: libwayland aborts when an event arrives whose listener entry is
// null.
void appId(void *, org_kde_plasma_window *, const char *) {}
void state(void *, org_kde_plasma_window *window, uint32_t flags)
{
    // flags carries the window's states as bits, so an event without the active bit turns active
    // off again.
    windows[window].active = flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE;
}
void desktop(void *, org_kde_plasma_window *, int32_t) {}
void themedIcon(void *, org_kde_plasma_window *, const char *) {}
void unmapped(void *, org_kde_plasma_window *window)
{
    windows.erase(window);
    org_kde_plasma_window_destroy(window);
}
void initialState(void *, org_kde_plasma_window *) {}
void parent(void *, org_kde_plasma_window *, org_kde_plasma_window *) {}
void geometry(void *, org_kde_plasma_window *, int32_t, int32_t, uint32_t, uint32_t) {}
void icon(void *, org_kde_plasma_window *) {}
void pid(void *, org_kde_plasma_window *window, uint32_t value) { windows[window].pid = value; }
void desktopEntered(void *, org_kde_plasma_window *, const char *) {}
void desktopLeft(void *, org_kde_plasma_window *, const char *) {}
void menu(void *, org_kde_plasma_window *, const char *, const char *) {}
void activityEntered(void *, org_kde_plasma_window *, const char *) {}
void activityLeft(void *, org_kde_plasma_window *, const char *) {}
void resourceName(void *, org_kde_plasma_window *, const char *) {}

// The newest version whose events the listeners below handle.
constexpr uint32_t kWindowManagementVersion = 16;

void showDesktop(void *, org_kde_plasma_window_management *, uint32_t) {}
void windowId(void *, org_kde_plasma_window_management *, uint32_t) {}
void stacking(void *, org_kde_plasma_window_management *, wl_array *) {}
void stackingUuid(void *, org_kde_plasma_window_management *, const char *) {}
void windowWithUuid(void *, org_kde_plasma_window_management *manager, uint32_t, const char *uuid)
{
    // Events of versions above kWindowManagementVersion are never sent: left null.
    static const org_kde_plasma_window_listener listener = [] {
        org_kde_plasma_window_listener l{};
        l.title_changed = &title;
        l.app_id_changed = &appId;
        l.state_changed = &state;
        l.virtual_desktop_changed = &desktop;
        l.themed_icon_name_changed = &themedIcon;
        l.unmapped = &unmapped;
        l.initial_state = &initialState;
        l.parent_window = &parent;
        l.geometry = &geometry;
        l.icon_changed = &icon;
        l.pid_changed = &pid;
        l.virtual_desktop_entered = &desktopEntered;
        l.virtual_desktop_left = &desktopLeft;
        l.application_menu = &menu;
        l.activity_entered = &activityEntered;
        l.activity_left = &activityLeft;
        l.resource_name_changed = &resourceName;
        return l;
    }();
    org_kde_plasma_window *window = org_kde_plasma_window_management_get_window_by_uuid(manager, uuid);
    // Attached before any further event is read, so the first title, pid and state are not lost.
    // The listener is static because libwayland keeps only the pointer to it.
    org_kde_plasma_window_add_listener(window, &listener, nullptr);
    // Makes an empty entry, so the window is listed even before its details arrive.
    windows[window];
}

void global(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    // Only the first seat is kept. Version 1 is enough, as the seat serves just to get the data
    // control device.
    if (!std::strcmp(interface, wl_seat_interface.name) && !seat)
        seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!std::strcmp(interface, zwlr_data_control_manager_v1_interface.name))
        dataControl = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 2u)));
    // Version 4 is needed for keyboard_key, which key and chord send.
    if (!std::strcmp(interface, org_kde_kwin_fake_input_interface.name) && version >= 4)
        fakeInput = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    else if (!std::strcmp(interface, org_kde_plasma_window_management_interface.name) && version >= 13) {
        // The lower of both versions is bound: 18 offered gives 16, 14 offered gives 14. Binding
        // more than is offered is a protocol error, and more than 16 could bring events with no
        // handler.
        windowManagement = static_cast<org_kde_plasma_window_management *>(
            wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, std::min(version, kWindowManagementVersion)));
        static const org_kde_plasma_window_management_listener listener = [] {
            org_kde_plasma_window_management_listener l{};
            l.show_desktop_changed = &showDesktop;
            l.window = &windowId;
            l.stacking_order_changed = &stacking;
            l.stacking_order_uuid_changed = &stackingUuid;
            l.window_with_uuid = &windowWithUuid;
            return l;
        }();
        org_kde_plasma_window_management_add_listener(windowManagement, &listener, nullptr);
    }
}

void globalRemove(void *, wl_registry *, uint32_t) {}

constexpr uint32_t kLeftButton = 0x110;   // BTN_LEFT

} // namespace

// Sets up the connection, then answers commands strictly one at a time. Each failure prints an
// error line and returns 1; leaving main() flushes that line.
int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::puts("error no Wayland display");
        return 1;
    }
    static const wl_registry_listener listener = {&global, &globalRemove};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, nullptr);
    // global() has run for each offered interface once this roundtrip returns, so a null fakeInput
    // means it was not offered to this client, or only below version 4.
    if (wl_display_roundtrip(display) < 0 || !fakeInput) {
        std::puts("error no org_kde_kwin_fake_input v4");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "kirakira tests", "end-to-end test input");
    // Done here and not in global(), because the seat and the manager can be announced in either
    // order.
    if (seat && dataControl) {
        static const zwlr_data_control_device_v1_listener deviceListener = {&dataOffer, &selected, &finished,
                                                                            &primarySelected};
        zwlr_data_control_device_v1_add_listener(zwlr_data_control_manager_v1_get_data_device(dataControl, seat),
                                                 &deviceListener, nullptr);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "click") {
            double x = 0, y = 0;
            words >> x >> y;
            org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_double(x),
                                                             wl_fixed_from_double(y));
            org_kde_kwin_fake_input_button(fakeInput, kLeftButton, WL_POINTER_BUTTON_STATE_PRESSED);
            org_kde_kwin_fake_input_button(fakeInput, kLeftButton, WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (command == "key" || command == "chord") {
            // For "chord 29 46": 29 down, 46 down, 46 up, 29 up. For "key 46" held stays 0, which
            // means that no other key is held.
            uint32_t held = 0, code = 0;
            if (command == "chord")
                words >> held;
            words >> code;
            if (held)
                org_kde_kwin_fake_input_keyboard_key(fakeInput, held, WL_KEYBOARD_KEY_STATE_PRESSED);
            org_kde_kwin_fake_input_keyboard_key(fakeInput, code, WL_KEYBOARD_KEY_STATE_PRESSED);
            org_kde_kwin_fake_input_keyboard_key(fakeInput, code, WL_KEYBOARD_KEY_STATE_RELEASED);
            if (held)
                org_kde_kwin_fake_input_keyboard_key(fakeInput, held, WL_KEYBOARD_KEY_STATE_RELEASED);
        } else if (command == "windows") {
            // New windows first, then what they are.
            wl_display_roundtrip(display);
            // The handlers run by the first roundtrip only ask for a handle to each new window;
            // the titles, pids and states for those handles need this second one.
            wl_display_roundtrip(display);
            for (const auto &[handle, window] : windows)
                std::printf("window %d %u %s\n", window.active ? 1 : 0, window.pid, window.title.c_str());
        } else if (command == "clip") {
            if (!dataControl) {
                std::puts("error no zwlr_data_control_manager_v1");
                return 1;
            }
            const std::string text = clipboardText(display);
            std::printf("clip%s%s\n", text.empty() ? "" : " ", text.c_str());
        } else if (!command.empty()) {
            std::printf("error unknown command %s\n", command.c_str());
            return 1;
        }
        // Sends what is still buffered and waits until KWin has handled it, which is what "ok"
        // promises; the program under test may still be reacting. An empty line gets here too and
        // is answered the same way.
        if (wl_display_roundtrip(display) < 0) {
            std::puts("error KWin went away");
            return 1;
        }
        std::puts("ok");
        // Standard output to a pipe is buffered, so without the flush the test would wait for an
        // answer that stays here.
        std::fflush(stdout);
    }
    org_kde_kwin_fake_input_destroy(fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}

/*
 * Reads and changes a window's _NET_WM_STATE list over the xcb connection that Qt already holds.
 * Both public functions give up with false when there is no such connection or no window;
 * otherwise one adds the skip atom to the list and the other looks for it.
 */
#include "X11Taskbar.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace {

// The 0 lets the server create a name it doesn't know yet; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// Qt owns the connection, so it must not be closed here.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

std::vector<xcb_atom_t> states(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property)
{
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_ATOM, 0, 1024), nullptr);
    // An unset property fails this test and yields an empty list. The value length is in bytes: 8
    // bytes make two atoms.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(data, data + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
    }
    std::free(reply);
    return atoms;
}

} // namespace

bool skipTaskbar(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    const auto w = xcb_window_t(window->winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    // Qt keeps the states it finds on an unmapped window when it maps it, so this survives the show.
    std::vector<xcb_atom_t> atoms = states(c, w, netWmState);
    if (std::find(atoms.begin(), atoms.end(), skip) == atoms.end())
        atoms.push_back(skip);
    // Replaces the whole list, which is why the states already there were read first.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmState, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                        atoms.data());
    // No reply is awaited here, so the flush keeps the change from lingering in xcb's buffer.
    xcb_flush(c);
    return true;
}

bool skipsTaskbar(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    const std::vector<xcb_atom_t> atoms = states(c, xcb_window_t(window->winId()), atom(c, "_NET_WM_STATE"));
    return std::find(atoms.begin(), atoms.end(), atom(c, "_NET_WM_STATE_SKIP_TASKBAR")) != atoms.end();
}

#pragma once

class QWindow;

// Asks the X11 window manager to leave the window off the taskbar (_NET_WM_STATE_SKIP_TASKBAR), set on
// the unmapped window just before it is shown. False where the display is not X11.
bool skipTaskbar(QWindow* window);

// Whether the window carries _NET_WM_STATE_SKIP_TASKBAR; false where the display is not X11.
bool skipsTaskbar(QWindow* window);

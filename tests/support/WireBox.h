#pragma once

#include "BoxSimulator.h"
#include "PtyLines.h"

// What the pty shim recorded on a wire, played into the box model at its end. The record holds the OS's
// raise of the lines at open itself, so the box is set to leave them untouched.
inline void playOnBox(BoxSimulator& box, const PtyLineEvent& e)
{
    switch (e.what) {
    case PtyLineOpen:
        box.open();
        box.setDtr(true);
        box.setRts(true);
        break;
    case PtyLineDtr:
        box.setDtr(e.value != 0);
        break;
    case PtyLineRts:
        box.setRts(e.value != 0);
        break;
    case PtyLineTx:
        box.write(QByteArray(1, char(e.value)));
        break;
    case PtyLineClose:
        box.close();
        break;
    }
}

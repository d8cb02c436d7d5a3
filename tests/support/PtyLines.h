#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum PtyLineWhat { PtyLineOpen, PtyLineDtr, PtyLineRts, PtyLineTx, PtyLineClose };

// One thing that happened on a pty slave's wire, in the order it happened. value: the line's new level
// (0 or 1) or the transmitted byte.
struct PtyLineEvent {
    int fd;
    int what;
    int value;
};

// Moves up to max recorded events out, oldest first.
size_t ptyLinesTake(struct PtyLineEvent* out, size_t max);
// Recording is on from the start; off also forgets what was recorded.
void ptyLinesRecord(int on);
// How many ioctl() calls of this request went through the shim on any descriptor, answered or not, since
// the start or the last reset (counted: TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC, TIOCOUTQ, TIOCSERGETLSR).
size_t ptyLinesIoctls(unsigned long request);
void ptyLinesResetIoctls(void);

#ifdef __cplusplus
}
#endif

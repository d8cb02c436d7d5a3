#pragma once

#include "BoxSimulator.h"
#include "PtyLines.h"

#include <QFile>
#include <QList>
#include <cstring>
#include <optional>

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

// The whole events the shim wrote to a wire file after offset, which moves past them (a half-written
// event waits for the next call); none when the file cannot be read.
inline std::optional<QList<PtyLineEvent>> readWireEvents(const QString& path, qint64& offset)
{
    QFile wire(path);
    if (!wire.open(QIODevice::ReadOnly) || !wire.seek(offset))
        return std::nullopt;
    const QByteArray bytes = wire.readAll();
    QList<PtyLineEvent> events(bytes.size() / qsizetype(sizeof(PtyLineEvent)));
    if (!events.isEmpty())
        std::memcpy(events.data(), bytes.constData(), std::size_t(events.size()) * sizeof(PtyLineEvent));
    offset += qint64(events.size()) * qint64(sizeof(PtyLineEvent));
    return events;
}

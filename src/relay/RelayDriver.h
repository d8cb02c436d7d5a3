#pragma once

#include "OutputTable.h"

#include <QElapsedTimer>
#include <QString>
#include <array>
#include <functional>

class ModemLines;

// Whether frames reach the port, and if not, why.
struct LinkStatus {
    bool working = true;
    QString device;
    QString problem;
};

// Clocks the eight output states into the box's shift register (DTR data, RTS clock, output 8 first)
// and latches them with the start bit of one transmitted character.
//
// The port stays open between frames while it works: opening costs a lock file and its fsync, and the
// OS raises the lines at every open. After any error it is closed, and the next frame opens it again.
class RelayDriver {
public:
    // A frame waits at most this long for the previous latch character to leave; one tick.
    static constexpr int LatchDrainMs = 10;

    using StatusChanged = std::function<void(const LinkStatus&)>;
    // statusChanged is told whenever the status or its reason changes.
    RelayDriver(ModemLines& lines, const OutputTable& table, StatusChanged statusChanged = {});

    // Drops the frame when the port cannot be opened or fails; the next frame tries again.
    void SendRelayFrame();
    // Selects the port, opens and closes it; the number stays selected on failure too.
    bool TestPort(int number);
    // What the last TestPort found: the device tried and, on failure, why it did not open.
    const LinkStatus& lastTest() const { return m_lastTest; }
    // Selects the port for the frames that follow, releasing the one held.
    void selectPort(int number);
    int portNumber() const;
    // Eight zero bits and the latch; when the selected port cannot be opened, the other of ports 1 and 2
    // is selected and tried.
    void sendAllOff();
    // Releases the port (end of the program).
    void release();

    const LinkStatus& status() const { return m_status; }

private:
    QString deviceLabel() const;
    bool openLink();
    bool previousLatchGone();
    bool clockOut(const std::array<bool, OutputCount + 1>& bits);
    void fail(const QString& problem);
    void succeed();
    void report(LinkStatus status);

    ModemLines& m_lines;
    const OutputTable& m_table;
    StatusChanged m_statusChanged;
    QElapsedTimer m_sinceLatch;
    bool m_latchPending = false;
    // DTR as this driver last set it on the open port; the only other hand on it is the OS at open and
    // close, and openLink() lowers it after every open.
    bool m_dtr = false;
    LinkStatus m_status;
    LinkStatus m_lastTest;
};

#include "RelayDriver.h"

#include "ModemLines.h"

#include <algorithm>

RelayDriver::RelayDriver(ModemLines& lines, const OutputTable& table, StatusChanged statusChanged)
    : m_lines(lines), m_table(table), m_statusChanged(std::move(statusChanged))
{}

void RelayDriver::SendRelayFrame()
{
    std::array<bool, OutputCount + 1> bits{};
    for (int n = 1; n <= OutputCount; ++n)
        bits[n] = isSet(m_table.OutputState[n]);
    if (openLink() && previousLatchGone())
        clockOut(bits);
}

// The OS may raise DTR and RTS while opening (Linux does), so the open itself can clock a 1 in.
// Lowering both before the first clock makes every edge of the frame its own, and the eight clocks
// that follow push whatever the open shifted in out of the register.
bool RelayDriver::openLink()
{
    if (m_lines.isOpen())
        return true;
    m_latchPending = false;
    if (!m_lines.open()) {
        fail(m_lines.errorText());
        return false;
    }
    if (!m_lines.setDtr(false) || !m_lines.setRts(false)) {
        const QString problem = m_lines.errorText();
        m_lines.close();
        fail(problem);
        return false;
    }
    m_dtr = false;
    return true;
}

// The latch character's bits clock RCK again while they are on the line, so no line may change before
// it has gone; one that has not gone within a tick never will: the port is stuck. The character is
// dropped and the port kept (reopening costs a lock file and its fsync on every try); the next frame
// tries again. A port that failed outright is closed.
bool RelayDriver::previousLatchGone()
{
    if (!m_latchPending)
        return true;
    const qint64 left = std::max<qint64>(0, LatchDrainMs - m_sinceLatch.elapsed());
    m_latchPending = false;
    if (m_lines.waitDrained(int(left))) {
        succeed();
        return true;
    }
    const QString problem = m_lines.errorText();
    if (m_lines.isOpen())
        m_lines.discardOutput();
    fail(problem);
    return false;
}

// The register takes DTR at the rising RTS edge, and RTS falls before DTR moves again. DTR is set only
// where the bit differs from the one before: a line left at its level has been at it since before the
// previous edge, which is all the shift register asks of it (an all-off frame is 16 changes, not 24).
bool RelayDriver::clockOut(const std::array<bool, OutputCount + 1>& bits)
{
    bool ok = true;
    for (int n = OutputCount; n >= 1 && ok; --n) {
        if (bits[n] != m_dtr) {
            ok = m_lines.setDtr(bits[n]);
            m_dtr = bits[n];
        }
        ok = ok && m_lines.setRts(true) && m_lines.setRts(false);
    }
    if (ok)
        ok = m_lines.write(QByteArrayLiteral("a"));
    if (!ok) {
        const QString problem = m_lines.errorText();
        m_lines.close();
        fail(problem);
        return false;
    }
    if (m_lines.waitDrained(0)) {
        succeed();
    } else {
        // decided by the next frame, which must not touch the lines before the character has gone
        m_latchPending = true;
        m_sinceLatch.start();
    }
    return true;
}

// a port that names no device yet is told by its number
QString RelayDriver::deviceLabel() const
{
    const QString device = m_lines.deviceName();
    return device.isEmpty() ? QStringLiteral("Com%1").arg(m_lines.portNumber()) : device;
}

void RelayDriver::fail(const QString& problem) { report({false, deviceLabel(), problem}); }

void RelayDriver::succeed() { report({true, m_lines.deviceName(), {}}); }

void RelayDriver::report(LinkStatus status)
{
    const bool changed = status.working != m_status.working ||
                         (!status.working && (status.device != m_status.device || status.problem != m_status.problem));
    m_status = std::move(status);
    if (changed && m_statusChanged)
        m_statusChanged(m_status);
}

void RelayDriver::release()
{
    m_latchPending = false;
    if (m_lines.isOpen())
        m_lines.close();
}

void RelayDriver::selectPort(int number)
{
    if (number == m_lines.portNumber())
        return;
    release();
    m_lines.setPortNumber(number);
}

int RelayDriver::portNumber() const { return m_lines.portNumber(); }

bool RelayDriver::TestPort(int number)
{
    release();
    m_lines.setPortNumber(number);
    const bool opened = m_lines.open();
    m_lastTest = {opened, deviceLabel(), opened ? QString() : m_lines.errorText()};
    return opened && m_lines.close();
}

void RelayDriver::sendAllOff()
{
    if (!openLink()) {
        m_lines.setPortNumber(m_lines.portNumber() == 1 ? 2 : 1);
        if (!openLink())
            return;
    }
    if (previousLatchGone())
        clockOut({});
}

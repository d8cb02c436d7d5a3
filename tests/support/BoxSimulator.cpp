/*
 * Models a serial port and the relay box behind it in memory, so that line calls move bits as the
 * wiring would. setDtr sets the data level, a rising setRts pushes it into the chain through
 * shift(), and write() copies the chain to the outputs through latch(). Bits move only while the
 * port number equals the box port. Both registers survive close(), so relays hold their state
 * between sessions.
 */
#include "BoxSimulator.h"

BoxSimulator::BoxSimulator() = default;

void BoxSimulator::setPortNumber(int number)
{
    if (!m_open)
        m_number = number;
}

bool BoxSimulator::portExists(int number) const { return number == m_boxPort || m_emptyPorts.contains(number); }

void BoxSimulator::removePort(int number)
{
    m_emptyPorts.remove(number);
    if (m_boxPort == number)
        m_boxPort = -1;
    if (m_open && m_number == number)
        unplug(); // the device vanished under the open port
}

bool BoxSimulator::open()
{
    openLog << m_number;
    // Set on failed attempts too: port 1 gives /dev/ttyS0 even when another program holds it.
    m_device = portExists(m_number) ? QStringLiteral("/dev/ttyS%1").arg(m_number - 1) : QString();
    if (m_open || !portExists(m_number) || m_held) {
        ++failedOpens;
        m_error = m_open   ? QStringLiteral("port on juba avatud")
                  : m_held ? QStringLiteral("port on hõivatud (teine programm kasutab seda)")
                           : QStringLiteral("seadet ei ole");
        return false;
    }
    m_open = true;
    ++opens;
    m_unplugged = false;
    m_lineCallsSinceOpen = 0;
    if (m_linesAtOpen != LinesAtOpen::Untouched) {
        m_dtr = true;
        m_rts = true;
        shift();
    }
    // The bit shifted in above stays. With RTS low again the next setRts(true) is a rising edge,
    // whereas after Raised RTS must first go low.
    if (m_linesAtOpen == LinesAtOpen::ClockPulse)
        m_dtr = m_rts = false;
    return true;
}

void BoxSimulator::setStuck(bool stuck)
{
    m_stuck = stuck;
    // Each waiting write latches the register as it stands now, not as it stood when written.
    if (!stuck && m_open)
        for (; m_waiting > 0; --m_waiting)
            latch();
}

void BoxSimulator::unplug()
{
    m_unplugged = true;
    m_error = QStringLiteral("seade kadus (lahti ühendatud?)");
}

void BoxSimulator::shift()
{
    if (!boxAttached())
        return;
    // Runs from the top down so each stage takes its neighbour's old value. After eight shifts the
    // first bit sent sits at index 7, so the bit for K8 goes first.
    for (int q = 7; q > 0; --q)
        m_shift[q] = m_shift[q - 1];
    m_shift[0] = m_dtr;
}

void BoxSimulator::latch()
{
    if (boxAttached()) {
        m_latch = m_shift;
        ++latches;
    }
}

bool BoxSimulator::waitDrained(int)
{
    if (!m_open || m_unplugged)
        return false;
    if (m_waiting == 0)
        return true;
    m_error = QStringLiteral("port ei saada: lukustusmärk ei läinud ühe takti jooksul välja");
    return false;
}

bool BoxSimulator::close()
{
    if (!m_open)
        return false;
    m_open = false;
    ++closes;
    m_waiting = 0;
    m_dtr = false;
    m_rts = false;
    return true;
}

bool BoxSimulator::lineCallFails()
{
    // setDtr, setRts and write share this count. With m_failLineCall at 3 only the third call
    // fails and the fourth works again.
    ++m_lineCallsSinceOpen;
    if (m_unplugged)
        return true;
    if (m_failLineCall > 0 && m_lineCallsSinceOpen == m_failLineCall) {
        m_error = QStringLiteral("DTR- või RTS-liini muutmine ebaõnnestus");
        return true;
    }
    return false;
}

bool BoxSimulator::setDtr(bool on)
{
    if (!m_open || lineCallFails())
        return false;
    m_dtr = on;
    ++lineChanges;
    return true;
}

bool BoxSimulator::setRts(bool on)
{
    if (!m_open || lineCallFails())
        return false;
    const bool rising = on && !m_rts;
    m_rts = on;
    ++lineChanges;
    if (rising)
        shift();
    return true;
}

bool BoxSimulator::write(const QByteArray& data)
{
    if (!m_open)
        return false;
    if (lineCallFails())
        return false;
    if (data.isEmpty() || m_dropWrites)
        return true;
    // One call makes one latch, however many bytes it carries.
    if (m_stuck)
        ++m_waiting;
    else
        latch();
    return true;
}

std::uint8_t BoxSimulator::relays() const
{
    std::uint8_t bits = 0;
    for (int k = 0; k < 8; ++k)
        if (m_latch[k])
            bits |= std::uint8_t(1u << k);
    return bits;
}

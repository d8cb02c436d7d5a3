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
}

bool BoxSimulator::open()
{
    openLog << m_number;
    if (m_open || !portExists(m_number) || m_held) {
        ++failedOpens;
        return false;
    }
    m_open = true;
    ++opens;
    m_lineCallsSinceOpen = 0;
    if (m_clockAtOpen) {
        m_dtr = true;
        setRts(true);
        m_rts = false;
        m_dtr = false;
        m_lineCallsSinceOpen = 0;
    }
    return true;
}

bool BoxSimulator::close()
{
    if (!m_open)
        return false;
    m_open = false;
    ++closes;
    m_dtr = false;
    m_rts = false;
    return true;
}

bool BoxSimulator::lineCallFails()
{
    ++m_lineCallsSinceOpen;
    return m_failLineCall > 0 && m_lineCallsSinceOpen == m_failLineCall;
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
    if (rising && boxAttached()) {
        for (int q = 7; q > 0; --q)
            m_shift[q] = m_shift[q - 1];
        m_shift[0] = m_dtr;
    }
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
    if (boxAttached()) {
        m_latch = m_shift;
        ++latches;
    }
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

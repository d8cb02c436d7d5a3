#include "SerialModemLines.h"

#ifdef Q_OS_UNIX
#include <termios.h>
#endif

SerialModemLines::SerialModemLines(const PortMap& map) : m_map(map) {}

SerialModemLines::~SerialModemLines()
{
    if (m_port.isOpen())
        m_port.close();
}

void SerialModemLines::setPortNumber(int number)
{
    if (!m_port.isOpen())
        m_number = number;
}

int SerialModemLines::portNumber() const { return m_number; }

bool SerialModemLines::open()
{
    if (m_port.isOpen())
        return false;
    const QString path = m_map.devicePath(m_number);
    if (path.isEmpty())
        return false;
    m_port.setPortName(path);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    const bool configured = m_port.setBaudRate(QSerialPort::Baud9600) && m_port.setDataBits(QSerialPort::Data8) &&
                            m_port.setParity(QSerialPort::NoParity) && m_port.setStopBits(QSerialPort::OneStop) &&
                            m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        m_port.close();
        return false;
    }
    return true;
}

bool SerialModemLines::close()
{
    if (!m_port.isOpen())
        return false;
    m_port.close();
    return true;
}

bool SerialModemLines::setDtr(bool on) { return m_port.isOpen() && m_port.setDataTerminalReady(on); }

bool SerialModemLines::setRts(bool on) { return m_port.isOpen() && m_port.setRequestToSend(on); }

// write() only buffers: push the bytes to the driver and wait until the UART has sent them, so that
// the close that follows cannot cut off the latch character's start bit.
bool SerialModemLines::write(const QByteArray& data)
{
    if (!m_port.isOpen() || m_port.write(data) != data.size())
        return false;
    while (m_port.bytesToWrite() > 0) {
        if (!m_port.flush() && !m_port.waitForBytesWritten(100))
            return false;
    }
#ifdef Q_OS_UNIX
    return ::tcdrain(static_cast<int>(m_port.handle())) == 0;
#else
    return true;
#endif
}

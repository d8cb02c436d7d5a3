#pragma once

#include <QByteArray>

// The serial port's modem lines and transmitter, as the relay box is driven through them.
class ModemLines {
public:
    virtual ~ModemLines() = default;

    // Selects the port that the next open uses; only while the port is closed.
    virtual void setPortNumber(int number) = 0;
    virtual int portNumber() const = 0;
    // 9600 8N1, no flow control; false when the port is missing or held by another program.
    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;
    // Transmits the bytes; a close right after must not cancel them.
    virtual bool write(const QByteArray& data) = 0;
};

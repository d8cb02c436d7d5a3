#pragma once

#include <QByteArray>
#include <QString>

// The serial port's modem lines and transmitter, as the relay box is driven through them.
class ModemLines {
public:
    virtual ~ModemLines() = default;

    // Selects the port that the next open uses; only while the port is closed.
    virtual void setPortNumber(int number) = 0;
    virtual int portNumber() const = 0;
    // 9600 8N1, no flow control; false when the port is missing or held by another program. The OS may
    // raise DTR and RTS while opening (Linux does).
    virtual bool open() = 0;
    // Waits briefly for what was written to leave, discards the rest, and closes.
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool setDtr(bool on) = 0;
    virtual bool setRts(bool on) = 0;
    // Hands the bytes to the port without waiting for them to be sent.
    virtual bool write(const QByteArray& data) = 0;
    // True once everything written has left the port; waits at most ms for it. On false, errorText()
    // says whether the port failed or could not send in time.
    virtual bool waitDrained(int ms) = 0;
    // Drops what was written but has not left, so that nothing stale is sent when the port can send
    // again.
    virtual void discardOutput() = 0;

    // The device of the last open attempt, or empty when the number stood for none.
    virtual QString deviceName() const = 0;
    // What went wrong last, in words for the user.
    virtual QString errorText() const = 0;
};

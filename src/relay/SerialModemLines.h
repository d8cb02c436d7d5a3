#pragma once

#include "ModemLines.h"
#include "PortMap.h"

#include <QElapsedTimer>
#include <QSerialPort>

// ModemLines on QSerialPort.
class SerialModemLines : public ModemLines {
public:
    // close() gives the last character this long to leave before discarding it.
    static constexpr int CloseDrainMs = 20;

    explicit SerialModemLines(const PortMap& map);
    ~SerialModemLines() override;

    void setPortNumber(int number) override;
    int portNumber() const override;
    bool open() override;
    bool close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    bool write(const QByteArray& data) override;
    bool waitDrained(int ms) override;
    void discardOutput() override;
    QString deviceName() const override { return m_device; }
    QString errorText() const override { return m_error; }

private:
    bool setLine(int line, bool on);
    bool portFailed();
    bool pushUnsent();
    bool kernelQueueEmpty();

    const PortMap& m_map;
    QSerialPort m_port;
    int m_number = 0;
    QString m_device;
    QString m_error;
    // why the last refused open was refused, and when that was found out
    QString m_deniedDevice;
    QString m_deniedText;
    QElapsedTimer m_deniedAt;
    QByteArray m_unsent;
    bool m_drainTimedOut = false;
    // The device answered TIOCSERGETLSR with a refusal (a pty, most USB adapters): not asked again until
    // the next open.
    bool m_lsrRefused = false;
};

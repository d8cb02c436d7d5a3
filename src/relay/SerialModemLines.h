#pragma once

#include "ModemLines.h"
#include "PortMap.h"

#include <QSerialPort>

// ModemLines on QSerialPort.
class SerialModemLines : public ModemLines {
public:
    explicit SerialModemLines(const PortMap& map);
    ~SerialModemLines() override;

    void setPortNumber(int number) override;
    int portNumber() const override;
    bool open() override;
    bool close() override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    bool write(const QByteArray& data) override;

    QString devicePath(int number) const { return m_map.devicePath(number); }

private:
    const PortMap& m_map;
    QSerialPort m_port;
    int m_number = 0;
};

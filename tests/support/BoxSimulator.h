#pragma once

#include "ModemLines.h"

#include <QList>
#include <QSet>
#include <array>

// The relay box behind a serial port: DTR feeds SI of a 74HC595, a rising RTS edge shifts, the start
// bit of a written character clocks RCK and copies the shift register to Q1..Q8, which drive K1..K8
// through the ULN2803A.
class BoxSimulator : public ModemLines {
public:
    BoxSimulator();

    void setPortNumber(int number) override;
    int portNumber() const override { return m_number; }
    bool open() override;
    bool close() override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    bool write(const QByteArray& data) override;

    // The box is on this port; other ports do not exist.
    void setBoxPort(int number) { m_boxPort = number; }
    // Ports that exist but have no box (frames go nowhere).
    void addEmptyPort(int number) { m_emptyPorts.insert(number); }
    void removePort(int number);
    // Another program holds the port: open fails.
    void setHeld(bool held) { m_held = held; }
    // Open raises RTS once, as some drivers do, shifting a garbage bit in.
    void setClockAtOpen(bool on) { m_clockAtOpen = on; }
    // The n-th line call after an open fails (1-based; 0 = never).
    void failLineCallAfterOpen(int n) { m_failLineCall = n; }
    // Written characters are lost (the latch never arrives).
    void setDropWrites(bool drop) { m_dropWrites = drop; }

    bool relay(int k) const { return m_latch[k - 1]; }
    // Relays K1..K8 as bits 0..7.
    std::uint8_t relays() const;
    bool isOpen() const { return m_open; }

    QList<int> openLog; // port number of every open attempt
    int opens = 0;
    int closes = 0;
    int latches = 0;
    int failedOpens = 0;
    int lineChanges = 0;

private:
    bool portExists(int number) const;
    bool boxAttached() const { return m_number == m_boxPort; }
    bool lineCallFails();

    int m_number = 0;
    int m_boxPort = 1;
    QSet<int> m_emptyPorts;
    bool m_held = false;
    bool m_clockAtOpen = false;
    bool m_dropWrites = false;
    int m_failLineCall = 0;
    int m_lineCallsSinceOpen = 0;
    bool m_open = false;
    bool m_dtr = false;
    bool m_rts = false;
    std::array<bool, 8> m_shift{};
    std::array<bool, 8> m_latch{};
};

#pragma once

#include "ModemLines.h"

#include <QList>
#include <QSet>
#include <array>

// The relay box behind a serial port: DTR feeds SI of a 74HC595, a rising RTS edge shifts, the start
// bit of a written character clocks RCK and copies the shift register to Q1..Q8, which drive K1..K8
// through the ULN2803A.
//
// What the OS does to the lines at open is a setting; the default is Linux's: DTR and RTS raised at open
// (so the open itself is a clock edge with data 1) and dropped at close.
class BoxSimulator : public ModemLines {
public:
    enum class LinesAtOpen {
        Raised,     // Linux: both lines go high while the port opens
        Untouched,  // the lines stay low until the program sets them
        ClockPulse, // a driver that pulses RTS once with DTR high and leaves both low
    };

    BoxSimulator();

    void setPortNumber(int number) override;
    int portNumber() const override { return m_number; }
    bool open() override;
    bool close() override;
    bool setDtr(bool on) override;
    bool setRts(bool on) override;
    bool write(const QByteArray& data) override;
    bool waitDrained(int ms) override;
    void discardOutput() override { m_waiting = 0; }
    bool isOpen() const override { return m_open; }
    // "/dev/ttyS<n-1>" of the last open attempt; empty when the port did not exist then.
    QString deviceName() const override { return m_device; }
    QString errorText() const override { return m_error; }

    // The box is on this port; other ports do not exist.
    void setBoxPort(int number) { m_boxPort = number; }
    // Ports that exist but have no box (frames go nowhere).
    void addEmptyPort(int number) { m_emptyPorts.insert(number); }
    // A port held open at the time fails every later call, as a vanished device does.
    void removePort(int number);
    // Another program holds the port: open fails.
    void setHeld(bool held) { m_held = held; }
    void setLinesAtOpen(LinesAtOpen behaviour) { m_linesAtOpen = behaviour; }
    // The n-th line call after an open fails (1-based; 0 = never).
    void failLineCallAfterOpen(int n) { m_failLineCall = n; }
    // Written characters are lost (the latch never arrives).
    void setDropWrites(bool drop) { m_dropWrites = drop; }
    // The transmitter cannot send (a reader gone, a stopped tty): written characters wait, and a close
    // discards them. Unsticking sends what waits.
    void setStuck(bool stuck);
    // Line calls and writes fail as on a vanished device, until the port is closed and opened again.
    void unplug();

    bool relay(int k) const { return m_latch[k - 1]; }
    // Relays K1..K8 as bits 0..7.
    std::uint8_t relays() const;
    bool dtr() const { return m_dtr; }
    bool rts() const { return m_rts; }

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
    void latch();
    void shift();

    int m_number = 0;
    int m_boxPort = 1;
    QSet<int> m_emptyPorts;
    bool m_held = false;
    LinesAtOpen m_linesAtOpen = LinesAtOpen::Raised;
    bool m_stuck = false;
    bool m_unplugged = false;
    int m_waiting = 0; // characters written but not yet sent
    QString m_error;
    QString m_device;
    bool m_dropWrites = false;
    int m_failLineCall = 0;
    int m_lineCallsSinceOpen = 0;
    bool m_open = false;
    bool m_dtr = false;
    bool m_rts = false;
    std::array<bool, 8> m_shift{};
    std::array<bool, 8> m_latch{};
};

#pragma once

#include "Clock.h"
#include "OutputTable.h"
#include "RelayDriver.h"

#include <array>
#include <functional>
#include <memory>

class SettingsStore;
class ModemLines;
class MainDisplay;
class Prompts;

// The running program: owns the output table and the main window's timers, and holds the handlers of
// manual control, the schedule clock, the strobe driver, the automatic-control toggle, start-up and
// shutdown. Every handler runs to its end on the UI thread.
class Program {
public:
    enum class Phase { Created, Starting, Running, Ended };

    Program(SettingsStore& store, ModemLines& lines, MainDisplay& display, Prompts& prompts, Clock& clock);
    ~Program();

    OutputTable table;

    // The load handler of the main window.
    void startUp();
    void RestoreOutputStates();
    void ShutDown();
    // Runs when the main window closes, whatever closed it.
    void unload();

    // Relee(n-1) clicked, or its number key.
    void manualToggle(int output);
    // A character typed anywhere in the main window; "1".."8" toggle, everything else is swallowed.
    void characterKey(QChar c);
    // ComOFF or Escape.
    void allOff();
    // Auto(n-1) clicked.
    void autoToggle(int output);

    void ShowOutputState(int output);
    void ShowControlMode(int output);
    void SendRelayFrame() { m_relay.SendRelayFrame(); }

    void timer1Tick();
    void stroboTick(int index);

    // Arms the mail timer with a full interval, or stops it, as MailEnabled says.
    void armMailTimer();
    // Told whenever mail control may have been switched on or off (arming, all-off, shutdown).
    std::function<void()> mailControlChanged;

    Phase phase() const { return m_phase; }
    bool running() const { return m_phase == Phase::Running; }

    SettingsStore& store() { return m_store; }
    MainDisplay& display() { return m_display; }
    Prompts& prompts() { return m_prompts; }
    Clock& clock() { return m_clock; }
    RelayDriver& relay() { return m_relay; }
    ModemLines& lines() { return m_lines; }

    Timer& timer1() { return *m_timer1; }
    Timer& stroboTaimer(int index) { return *m_strobo[index]; }
    Timer& postiKell() { return *m_postiKell; }

private:
    bool matchesToday(const QString& dateEntry, const QDate& today) const;

    SettingsStore& m_store;
    ModemLines& m_lines;
    MainDisplay& m_display;
    Prompts& m_prompts;
    Clock& m_clock;
    RelayDriver m_relay;
    std::unique_ptr<Timer> m_timer1;
    std::array<std::unique_ptr<Timer>, OutputCount> m_strobo;
    std::unique_ptr<Timer> m_postiKell;
    Phase m_phase = Phase::Created;
    bool m_unloading = false;
};

// Today's date for the date label: " d. mmm. yyyy" with the locale's month abbreviation.
QString dateLabelText(const QDate& date);

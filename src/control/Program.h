#pragma once

#include "Clock.h"
#include "OutputTable.h"
#include "RelayDriver.h"

#include <QDateTime>
#include <QObject>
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
class Program : public QObject {
    Q_OBJECT
public:
    enum class Phase { Created, Starting, Running, Ended };

    Program(SettingsStore& store, ModemLines& lines, MainDisplay& display, Prompts& prompts, Clock& clock);
    ~Program() override;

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
    // Switches by every second since the last tick's, up to the present one (at most a day back).
    void catchUpSchedule(const QDateTime& now);
    // Told when a tick had to catch up more than 2 s: the last second handled before, the present one, and
    // whether only the last day of the gap was caught up.
    std::function<void(const QDateTime& lastHandled, const QDateTime& present, bool lastDayOnly)> clockJumped;
    void stroboTick(int index);

    // Arms the mail timer with a full interval, or stops it, as MailEnabled says.
    void armMailTimer();
    // Told whenever mail control may have been switched on or off (arming, all-off, shutdown).
    std::function<void()> mailControlChanged;

    // The port label follows the relay link; the event log gets one entry when frames stop going
    // through and one when they go through again.
    void showLinkStatus(const LinkStatus& status);
    std::function<void(const QString&)> logLinkEvent;
    // The tick's save of the eight states: at once for a change, at most once a second for the outputs
    // whose strobe is flipping them.
    void saveTickStates(const QDateTime& now);

    Phase phase() const { return m_phase; }
    bool running() const { return m_phase == Phase::Running; }

Q_SIGNALS:
    // A tick of PostiKell while the program runs.
    void mailTimerTicked();
    // Frames stopped going through the port, and went through again; once each, while the program runs.
    void linkLost();
    void linkRestored();

public:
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
    QDateTime m_lastHandled; // the last second the schedule has switched by
    bool m_linkDownLogged = false;
    PerOutputDouble m_savedStates{};
    bool m_statesSaved = false;
    QDateTime m_strobeStatesSavedAt;
};

// Today's date for the date label: " d. mmm. yyyy" with the locale's month abbreviation.
QString dateLabelText(const QDate& date);

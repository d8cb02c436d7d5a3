#pragma once

#include "OutputTable.h"
#include "Refusal.h"
#include "SettingsValues.h"
#include "TimesValues.h"

#include <QDateTime>
#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class MainDisplay;
class ModemLines;
class Prompts;
class RelayDriver;
class SettingsStore;
class Timer;
struct LinkStatus;

// The running program: owns the output table and the main window's timers, and holds the handlers of
// manual control, the schedule clock, the strobe driver, the automatic-control toggle, start-up and
// shutdown, and the rules of the settings and switching-times dialogs. Every handler runs to its end on
// the UI thread.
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
    void SendRelayFrame();

    void onTimer1Tick();
    // Switches by every second since the last tick's, up to the present one (at most a day back).
    void catchUpSchedule(const QDateTime& now);
    void onStroboTaimerTick(int index);
    // Only while running: tells mail control that a minute of its interval has passed.
    void onPostiKellTick();

    // Arms the mail timer with a full interval, or stops it, as MailEnabled says.
    void armMailTimer();

    // The port label follows the relay link; the event log gets one entry when frames stop going
    // through and one when they go through again.
    void showLinkStatus(const LinkStatus& status);
    // The tick's save of the eight states: at once for a change, at most once a second for the outputs
    // whose strobe is flipping them.
    void saveTickStates(const QDateTime& now);

    // The settings dialog's opening: the stored settings as it shows them, and the table's copies of them
    // and of the names.
    SettingsValues settingsForDialog();
    // "Sobib" of the settings dialog. The settings are written one by one as they are checked, so what
    // came before a refusal stays written. A refusal goes to show at once, while the port that failed its
    // test is still selected, and is returned too.
    std::optional<Refusal> applySettings(const SettingsValues& values, const std::function<void(const Refusal&)>& show);
    // The frame captions again from the table's names (the settings dialog's "Unusta").
    void showKeyNames();

    // The switching-times dialog's edits act on the table at once; only "Sobib" stores them.
    void setOutputMode(int output, bool strobe);
    // A dated slot whose date has passed, without the daily repeat, never switches: the dialog asks first.
    bool slotNeverSwitches(const SlotValues& values) const;
    void saveSlot(int output, int slot, const SlotValues& values);
    void deleteSlot(int output, int slot);
    // "Sobib" of the switching-times dialog for one output: checks it and stores all eight.
    std::optional<Refusal> applyTimes(int output, const TimesValues& values);

    Phase phase() const { return m_phase; }
    bool running() const { return m_phase == Phase::Running; }

Q_SIGNALS:
    // A tick had to catch up more than 2 s: the last second handled before, the present one, and whether
    // only the last day of the gap was caught up.
    void clockJumped(const QDateTime& lastHandled, const QDateTime& present, bool lastDayOnly);
    // Mail control may have been switched on or off (arming, all-off, shutdown).
    void mailControlChanged();
    // Frames stopped going through: where ("device: problem"); and went through again on the device.
    void linkLost(const QString& where);
    void linkRestored(const QString& device);
    void mailTimerTicked();

private:
    SettingsStore& m_store;
    MainDisplay& m_display;
    Prompts& m_prompts;
    Clock& m_clock;
    std::unique_ptr<RelayDriver> m_relay;
    std::unique_ptr<Timer> m_Timer1;
    std::array<std::unique_ptr<Timer>, OutputCount> m_StroboTaimer;
    std::unique_ptr<Timer> m_PostiKell;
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

#pragma once

#include "OutputTable.h"
#include "Refusal.h"
#include "RelayDriver.h"
#include "ScheduleRules.h"
#include "ScheduleText.h"
#include "SettingsValues.h"
#include "SunTimes.h"
#include "TimesValues.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class Clock;
class MainDisplay;
class ModemLines;
class Notices;
class OnTimeLimits;
class ScheduleClock;
class SettingsStore;
class StrobeDriver;
class Timer;
class WindowRequests;

// The running program: owns the output table and the timers, and holds manual control, the schedule
// clock, the strobes, the automatic-control toggle, start-up and shutdown, and the rules of the settings
// and switching-times dialogs. Every handler runs to its end on the UI thread.
//
// Front ends (the window, the shell, mail) change the table only through the commands below, and learn
// of every change through the signals: each event that can change the table ends by comparing it with
// what was published last, so no writer can forget to announce its change.
class Program : public QObject {
    Q_OBJECT
public:
    enum class Phase { Created, Starting, Running, Ended };

    // requests: what only a window can serve; none in a program without one.
    Program(SettingsStore& store, ModemLines& lines, MainDisplay& display, Notices& notices, Clock& clock,
            WindowRequests* requests = nullptr);
    ~Program() override;

    const OutputTable& table() const { return m_table; }
    // Weekdays, sun-relative times, the longest on-times and the place, as the store holds them.
    const ScheduleRules& rules() const { return m_rules; }
    // Seconds until output n goes off by its longest on-time or a switch for a time; none otherwise.
    std::optional<qint64> secondsLeftOn(int output) const;

    // The start-up sequence. The front end has shown itself first.
    void startUp();
    void RestoreOutputStates();
    // "Lõpp": saves the control modes and asks the front end to close (closeRequested).
    void ShutDown();
    // The end, whatever asked for it: saves the control modes, stops every timer, emits finished().
    void unload();

    // Commands. Relee(n-1) clicked, or its number key: a hand switch that toggles.
    void manualToggle(int output);
    // A character typed anywhere in the main window; "1".."8" toggle, everything else is swallowed.
    void characterKey(QChar c);
    // A hand switch to a wanted state (the shell's --on and --off): out of the schedule, frame at once.
    void switchByHand(int output, bool on);
    // The shell's --on N --for D: on by hand, and off again after that many seconds.
    void switchOnByHandFor(int output, int seconds);
    // The states as the tick saves them, saved and written to disk now: a shell's switch is stored
    // before it is acknowledged.
    void saveStatesNow();
    // ComOFF or Escape: every output off and out of the schedule and strobe, mail control off.
    void allOff();
    // Auto(n-1) clicked: toggles automatic control; without switching times, the settings dialog first.
    void autoToggle(int output);
    // To automatic control (mail's AUTO): false, and nothing changed, while the output has no times.
    bool setAutomatic(int output);
    // To manual control, strobe ended (mail's KASI).
    void setManual(int output);
    // A remote switch (mail): the state at once, the strobe ended, the control mode kept.
    void switchNow(int output, bool on);
    void switchAllNow(bool on);
    // A dated switching time from mail, into the first free slot of the list (slot 10 when none is free);
    // the output goes under automatic control.
    void addSwitchingTime(int output, bool on, const QString& time, const QString& date);
    // Mail control on or off as the settings dialog's check box would leave it, stored at once.
    void setMailControl(bool on);
    // Arms the mail timer with a full interval, or stops it, as MailEnabled says.
    void armMailTimer();
    // A poll started: the countdown starts again from the full interval.
    void restartMailCountdown();
    // What mail commands change, stored: the sections "Mode", "Juhtimine", "Initsialiseeritud",
    // "Sisseajad" and "Väljaajad". A section that the store already holds exactly so is left alone.
    void saveMailSections();
    // The mail sections and the states stored, and everything written so far on disk: false when the file
    // could not be written.
    bool commitMailChanges();

    void SendRelayFrame();
    void onTimer1Tick();
    void onPostiKellTick();

    // The settings dialog's opening: the stored settings as it shows them, and the table's copies of them
    // and of the names.
    SettingsValues settingsForDialog();
    // "Sobib" of the settings dialog. The settings are written one by one as they are checked, so what
    // came before a refusal stays written. A refusal goes to show at once, while the port that failed its
    // test is still selected, and is returned too.
    std::optional<Refusal> applySettings(const SettingsValues& values, const std::function<void(const Refusal&)>& show);
    // The output the switching-times dialog edits next.
    void setEditedOutput(int output);

    // The switching-times dialog's edits act on the table at once; only "Sobib" stores them.
    void setOutputMode(int output, bool strobe);
    // A dated slot whose date has passed, without the daily repeat, never switches: the dialog asks first.
    bool slotNeverSwitches(const SlotValues& values) const;
    void saveSlot(int output, int slot, const SlotValues& values);
    void deleteSlot(int output, int slot);
    // A slot's weekdays and sun-relative times: in force at once; "Sobib" stores them.
    void setSlotRule(int output, int slot, const SlotRule& rule);
    // The output's next switches by its slots and rules ("Järgmised lülitused").
    QList<ComingSwitch> comingSwitches(int output, int count);
    // Today's second of a sun-relative time at the rules' place; none on a day without that event.
    std::optional<int> sunSecondToday(const SunTime& sun);
    // "Sobib" of the switching-times dialog for one output: checks it and stores all eight.
    std::optional<Refusal> applyTimes(int output, const TimesValues& values);

    Phase phase() const { return m_phase; }
    bool running() const { return m_phase == Phase::Running; }
    // Mail control is on: MailEnabled is 1 and the program has not ended.
    bool mailControlOn() const;
    // The port's state as the last frame left it, and the port number in use.
    const LinkStatus& linkStatus() const;
    int portNumber() const;

Q_SIGNALS:
    // State out, once per change, whatever made it. A strobing output's flips too (see CoalescedStates).
    void outputStateChanged(int output, double state);
    void controlModeChanged(int output, double mode);
    void outputModeChanged(int output, double mode);
    void nameChanged(int output, const QString& name);
    void switchingTimesChanged(int output, const SwitchingList& on, const SwitchingList& off);
    void mailControlChanged(bool on);
    // The mail interval in minutes, 5 × (MailCheckInt + 1).
    void mailIntervalChanged(int minutes);
    void linkStatusChanged(const LinkStatus& status);
    // The whole seconds until output n goes off by its limit changed; −1 when none is running.
    void secondsLeftOnChanged(int output, qint64 seconds);

    // A tick had to catch up more than 2 s: the last second handled before, the present one, and whether
    // only the last day of the gap was caught up.
    void clockJumped(const QDateTime& lastHandled, const QDateTime& present, bool lastDayOnly);
    // Frames stopped going through: where ("device: problem"); and went through again on the device.
    void linkLost(const QString& where);
    void linkRestored(const QString& device);
    // The mail interval has run down: time for a poll.
    void mailPollDue();
    // All-off took mail control off with it (STOP, Escape, the shell's --all-off), not the settings.
    void mailControlEndedByAllOff();
    // A tick has run to its end (a watchdog's sign of life).
    void ticked();
    // The output states could not be written to the store; once until a write succeeds again.
    void storeWriteFailed();
    // "Lõpp" was pressed: the front end closes, and its closing calls unload().
    void closeRequested();
    // unload() has run: the program has ended and the front end may go.
    void finished();

private:
    void saveRulesIfChanged();
    friend struct ProgramTestAccess;
    // What an event can change: the timers switch states only; everything else may change anything.
    enum class Reach { States, Everything };
    // Spans an event that may change the table, and publishes what changed when it ends. Nested ones
    // publish too: a modal box opened inside an event runs ticks whose changes must not wait for it.
    class Change {
    public:
        explicit Change(Program& program, Reach reach = Reach::Everything) : m_program(program), m_reach(reach) {}
        ~Change() { m_program.publish(m_reach); }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        Program& m_program;
        Reach m_reach;
    };

    void publish(Reach reach = Reach::Everything);
    void showLinkStatus(const LinkStatus& status);
    void followStoreWrite(bool written);
    void showPort();
    void saveControlModes();
    void sendAllOff();
    void publishSecondsLeft(const QDateTime& now);
    void switchAllOff();

    OutputTable m_table;
    SettingsStore& m_store;
    MainDisplay& m_display;
    Notices& m_notices;
    WindowRequests* m_requests;
    Clock& m_clock;
    std::unique_ptr<RelayDriver> m_relay;
    std::unique_ptr<StrobeDriver> m_strobes;
    ScheduleRules m_rules;
    SunTimes m_sunForViews;
    ScheduleRules m_storedRules; // as the store holds them: unchanged rules leave their sections alone
    std::unique_ptr<ScheduleClock> m_schedule;
    std::unique_ptr<OnTimeLimits> m_limits;
    std::array<qint64, OutputCount + 1> m_publishedLeft{};
    std::unique_ptr<Timer> m_Timer1;
    std::unique_ptr<Timer> m_PostiKell;
    Phase m_phase = Phase::Created;
    bool m_unloading = false;
    bool m_linkDownLogged = false;
    bool m_storeFailureTold = false;
    // The second (since the epoch) whose local time the last tick read.
    qint64 m_tickSecond = std::numeric_limits<qint64>::min();
    // What the clock and date labels show.
    int m_labelSecond = -1;
    QDate m_labelDate;

    // What the signals last announced.
    struct Published {
        PerOutputDouble state{};
        PerOutputDouble control{};
        PerOutputDouble mode{};
        PerOutputText names{};
        PerOutputTimes on{};
        PerOutputTimes off{};
        bool mailOn = false;
        int mailInterval = 0;
    } m_published;

    // The mail sections as saveMailSections() last stored them; forgotten whenever another writer
    // rewrites one of them.
    QList<QStringList> m_mailSections;
};

// Today's date for the date label: " d. mmm. yyyy" with the locale's month abbreviation.
QString dateLabelText(const QDate& date);

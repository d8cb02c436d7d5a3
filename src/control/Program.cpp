#include "Program.h"

#include "Clock.h"
#include "CompleteSettings.h"
#include "HeldNotices.h"
#include "MainDisplay.h"
#include "ModemLines.h"
#include "Notices.h"
#include "OnTimeLimits.h"
#include "PortChoice.h"
#include "ScheduleClock.h"
#include "SettingsStore.h"
#include "StoreLayout.h"
#include "StrobeDriver.h"
#include "SwitchingEntry.h"

#include <QLocale>

Program::Program(SettingsStore& store, ModemLines& lines, MainDisplay& display, Notices& notices, Clock& clock,
                 WindowRequests* requests)
    : m_store(store), m_display(display), m_notices(notices), m_requests(requests), m_clock(clock),
      m_relay(std::make_unique<RelayDriver>(lines, m_table,
                                            [this](const LinkStatus& s) {
                                                Q_EMIT linkStatusChanged(s);
                                                showLinkStatus(s);
                                            })),
      m_strobes(std::make_unique<StrobeDriver>(
          clock, m_table,
          [this](int) {
              const Change change(*this, Reach::States);
              m_relay->SendRelayFrame();
          },
          [this] { return running(); })),
      m_schedule(std::make_unique<ScheduleClock>(m_table, m_rules, store, *m_strobes,
                                                 [this](const QDateTime& from, const QDateTime& to, bool lastDayOnly) {
                                                     Q_EMIT clockJumped(from, to, lastDayOnly);
                                                 })),
      m_limits(std::make_unique<OnTimeLimits>(m_table, m_rules, store, *m_strobes)),
      m_Timer1(clock.createTimer(QStringLiteral("Timer1"))), m_PostiKell(clock.createTimer(QStringLiteral("PostiKell")))
{
    m_publishedLeft.fill(-1);
    m_Timer1->setInterval(10);
    m_Timer1->setHandler([this] {
        if (running())
            onTimer1Tick();
    });
    m_PostiKell->setInterval(60000);
    m_PostiKell->setHandler([this] { onPostiKellTick(); });
}

Program::~Program() = default;

void Program::SendRelayFrame() { m_relay->SendRelayFrame(); }

QString dateLabelText(const QDate& date)
{
    QString month = QLocale().monthName(date.month(), QLocale::ShortFormat);
    if (month.endsWith(QLatin1Char('.')))
        month.chop(1); // the label puts its own full stop after it
    return QStringLiteral(" %1. %2. %3").arg(date.day()).arg(month).arg(date.year(), 4, 10, QLatin1Char('0'));
}

namespace {

// Brings the published copy up to the table's text; true when its contents changed. Afterwards the copy
// points at the table's characters, so the next event finds them in one place and compares no contents:
// that keeps 336 entries off an event's cost. (isSharedWith is false for literals, which have no shared
// header; their characters lie in one place all the same.)
bool follow(QString& published, const QString& now)
{
    if (sameCharacters(now, published))
        return false;
    const bool changed = now != published;
    published = now;
    return changed;
}

bool follow(SwitchingList& published, const SwitchingList& now)
{
    bool changed = false;
    for (size_t i = 1; i < now.size(); ++i)
        changed = follow(published[i], now[i]) || changed;
    return changed;
}

} // namespace

void Program::publish(Reach reach)
{
    Published& p = m_published;
    for (int n = 1; n <= OutputCount; ++n) {
        if (m_table.OutputState[n] != p.state[n]) {
            p.state[n] = m_table.OutputState[n];
            Q_EMIT outputStateChanged(n, p.state[n]);
        }
        if (m_table.ControlMode[n] != p.control[n]) {
            p.control[n] = m_table.ControlMode[n];
            Q_EMIT controlModeChanged(n, p.control[n]);
        }
        if (m_table.OutputMode[n] != p.mode[n]) {
            p.mode[n] = m_table.OutputMode[n];
            Q_EMIT outputModeChanged(n, p.mode[n]);
        }
        if (reach == Reach::States)
            continue;
        if (follow(p.names[n], m_table.KeyName[n]))
            Q_EMIT nameChanged(n, p.names[n]);
        const bool onChanged = follow(p.on[n], m_table.OnTimes[n]);
        if (follow(p.off[n], m_table.OffTimes[n]) || onChanged)
            Q_EMIT switchingTimesChanged(n, p.on[n], p.off[n]);
    }
    const bool mailOn = mailControlOn();
    if (mailOn != p.mailOn) {
        p.mailOn = mailOn;
        Q_EMIT mailControlChanged(mailOn);
    }
    if (reach == Reach::States)
        return;
    const int interval = mailIntervalMinutes(m_table.MailCheckInt);
    if (interval != p.mailInterval) {
        p.mailInterval = interval;
        Q_EMIT mailIntervalChanged(interval);
    }
}

bool Program::mailControlOn() const { return isSet(m_table.MailEnabled) && m_phase != Phase::Ended; }

const LinkStatus& Program::linkStatus() const { return m_relay->status(); }

int Program::portNumber() const { return m_relay->portNumber(); }

void Program::showPort() { m_display.setPortLabel(QString::number(m_relay->portNumber())); }

void Program::startUp()
{
    const Change change(*this);
    m_phase = Phase::Starting;
    m_table.LineBreak = QStringLiteral("\r\n");

    // told once the clock runs: nobody may have to close a message before the box gets its first frame
    HeldNotices held;
    CompletionContext completion{m_table, m_store, m_display, held, m_strobes->timers(), *m_PostiKell, [this, &held] {
                                     return firstRunPortCheck(*m_relay, m_store, m_display, held);
                                 }};
    CompleteSettings(completion);

    startupPortChoice(*m_relay, m_store, m_display, held);

    RestoreOutputStates();

    loadOutputTable(m_store, m_table);
    m_rules = loadScheduleRules(m_store);
    m_storedRules = m_rules;
    m_strobes->startStrobingOutputs();
    for (int n = 1; n <= OutputCount; ++n)
        if (isSet(m_table.OutputMode[n]))
            m_strobes->setInterval(n, qRound(m_table.StrobeOnMs[n]));

    // What passed while the program was down: the switching times since the last second the previous run
    // handled, as a stall would catch them up, and the on-times that ran out meanwhile.
    // A store without them starts as it always did: the first tick handles its own second.
    const QDateTime now = m_clock.now();
    const bool resumed = m_schedule->resumeFromStore();
    const bool limited = m_limits->restore();
    if (resumed)
        m_schedule->catchUp(now);
    else
        m_schedule->startAt(now);
    m_schedule->saveLastSecond();
    if (resumed || limited) {
        m_limits->enforce(now);
        SendRelayFrame();
    }

    armMailTimer();

    m_Timer1->setInterval(10);
    m_Timer1->start();
    m_phase = Phase::Running;
    showLinkStatus(m_relay->status()); // logs a port that failed during start-up, now that "Logi" is read
    if (!held.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, held]() mutable { held.tellTo(m_notices); }, Qt::QueuedConnection);
}

void Program::armMailTimer()
{
    const Change change(*this);
    if (isSet(m_table.MailEnabled)) {
        restartMailCountdown();
        m_PostiKell->setInterval(60000);
        m_PostiKell->start();
    } else {
        m_PostiKell->stop();
    }
}

void Program::restartMailCountdown() { m_table.MailIntervalMinutes = mailIntervalMinutes(m_table.MailCheckInt); }

void Program::setMailControl(bool on)
{
    const Change change(*this);
    m_table.MailEnabled = on ? 1 : 0;
    m_store.write(Sections::Settings, Keys::MailEnabled, on ? QStringLiteral("1") : QStringLiteral("0"));
    armMailTimer();
}

void Program::RestoreOutputStates()
{
    const Change change(*this);
    for (int n = 1; n <= OutputCount; ++n)
        m_table.OutputState[n] = readFlag(m_store, Sections::Outputs, numberedKey(Sections::Outputs, n), 0);
    publish(); // painted before the first frame goes out
    SendRelayFrame();
}

void Program::saveControlModes()
{
    m_mailSections.clear();
    SaveControlModes(m_store, m_table);
}

void Program::ShutDown()
{
    saveControlModes();
    if (!m_unloading)
        Q_EMIT closeRequested();
}

void Program::unload()
{
    if (m_unloading)
        return;
    m_unloading = true;
    // a switch since the last tick (a key, the shell) is saved by the next tick, and there is none
    saveStatesNow();
    ShutDown();
    m_Timer1->stop();
    m_PostiKell->stop();
    m_strobes->stopAll();
    m_schedule->saveLastSecond();
    m_phase = Phase::Ended;
    publish();
    Q_EMIT finished();
}

void Program::manualToggle(int output)
{
    const Change change(*this);
    m_table.ControlMode[output] = 0;
    m_table.OutputState[output] = m_table.OutputState[output] == 0 ? 1 : 0;
    SendRelayFrame();
}

void Program::characterKey(QChar c)
{
    const int index = c.unicode() - '1';
    if (index < 0 || index > 7)
        return;
    manualToggle(index + 1);
}

// A hand switch always takes the output out of the schedule; the frame goes only when the state moves.
void Program::switchByHand(int output, bool on)
{
    const Change change(*this);
    m_table.ControlMode[output] = 0;
    const double wanted = on ? 1 : 0;
    if (m_table.OutputState[output] == wanted)
        return;
    m_table.OutputState[output] = wanted;
    SendRelayFrame();
}

void Program::switchOnByHandFor(int output, int seconds)
{
    const Change change(*this);
    switchByHand(output, true);
    const QDateTime now = m_clock.now();
    m_limits->switchOnFor(output, seconds, now);
    publishSecondsLeft(now);
}

std::optional<qint64> Program::secondsLeftOn(int output) const
{
    return m_limits->remainingSeconds(output, m_clock.now());
}

void Program::publishSecondsLeft(const QDateTime& now)
{
    for (int n = 1; n <= OutputCount; ++n) {
        const qint64 left = m_limits->remainingSeconds(n, now).value_or(-1);
        if (left != m_publishedLeft[n]) {
            m_publishedLeft[n] = left;
            Q_EMIT secondsLeftOnChanged(n, left);
        }
    }
}

void Program::saveStatesNow()
{
    if (!running())
        return;
    // the tick's own save: on disk when it returns, or told and tried again at the next tick
    followStoreWrite(m_schedule->saveStates(QDateTime::fromMSecsSinceEpoch(m_clock.msecsSinceEpoch(), Qt::UTC)));
}

void Program::allOff()
{
    const bool mailWasOn = mailControlOn();
    {
        const Change change(*this);
        switchAllOff();
    }
    if (mailWasOn)
        Q_EMIT mailControlEndedByAllOff();
}

void Program::switchAllOff()
{
    for (int n = 1; n <= OutputCount; ++n) {
        m_table.ControlMode[n] = 0;
        m_table.OutputState[n] = 0;
        m_strobes->stop(n);
        m_table.OutputMode[n] = 0;
    }
    sendAllOff();

    m_table.MailEnabled = 0;
    m_store.write(Sections::Settings, Keys::MailEnabled, QStringLiteral("0"));
    m_PostiKell->stop();
}

void Program::sendAllOff()
{
    const int before = m_relay->portNumber();
    m_relay->sendAllOff();
    if (m_relay->portNumber() != before)
        showPort();
}

void Program::autoToggle(int output)
{
    if (m_table.TimesDefined[output] == 0) {
        if (m_requests)
            m_requests->showSettingsDialog();
        if (m_table.TimesDefined[output] == 0) {
            m_notices.message(Notices::Icon::Critical, QStringLiteral("Sorvik"), Refusal::automaticNeedsTimesText());
            return;
        }
    }
    const Change change(*this);
    m_table.ControlMode[output] = m_table.ControlMode[output] == 0 ? 1 : 0;
    saveControlModes();
}

bool Program::setAutomatic(int output)
{
    const Change change(*this);
    if (!isSet(m_table.TimesDefined[output]))
        return false;
    m_table.ControlMode[output] = 1;
    m_table.OutputMode[output] = 0;
    return true;
}

void Program::setManual(int output)
{
    const Change change(*this);
    m_table.ControlMode[output] = 0;
    m_table.OutputMode[output] = 0;
}

void Program::switchNow(int output, bool on)
{
    const Change change(*this);
    m_table.OutputState[output] = on ? 1 : 0;
    m_table.OutputMode[output] = 0;
    SendRelayFrame();
}

void Program::switchAllNow(bool on)
{
    const Change change(*this);
    for (int n = 1; n <= OutputCount; ++n) {
        m_table.OutputState[n] = on ? 1 : 0;
        m_table.OutputMode[n] = 0;
    }
    SendRelayFrame();
}

void Program::addSwitchingTime(int output, bool on, const QString& time, const QString& date)
{
    const Change change(*this);
    SwitchingList& list = on ? m_table.OnTimes[output] : m_table.OffTimes[output];
    int slot = SlotCount;
    // a slot with rules of its own is not free: its weekdays would make mail's date count for nothing
    for (int k = 1; k <= SlotCount; ++k) {
        if (SwitchingEntry(list, k, false).isFree() && m_rules.slot(output, k) == SlotRule{}) {
            slot = k;
            break;
        }
    }
    m_rules.slotRules[output][slot] = {};
    slotTime(list, slot) = time;
    slotDate(list, slot) = date;
    m_table.TimesDefined[output] = 1;
    m_table.OutputMode[output] = 0;
    dailyFlag(list) = QStringLiteral("0");
    m_table.ControlMode[output] = 1;
}

// One stretch without any wait, so no other event sees a section half written. A poll of many messages
// rewrote 184 unchanged keys per message otherwise.
void Program::saveMailSections()
{
    const auto numbers = [](const PerOutputDouble& v) {
        QStringList out;
        for (int n = 1; n <= OutputCount; ++n)
            out << numberText(v[n]);
        return out;
    };
    const auto times = [](const PerOutputTimes& v) {
        QStringList out;
        for (int n = 1; n <= OutputCount; ++n)
            for (int i = 1; i <= EntriesPerList; ++i)
                out << v[n][i];
        return out;
    };
    const QList<QStringList> now{numbers(m_table.OutputMode), numbers(m_table.ControlMode),
                                 numbers(m_table.TimesDefined), times(m_table.OnTimes), times(m_table.OffTimes)};
    bool stored = true;
    const auto section = [&](int index, const QString& name, const QString& prefix, bool perEntry) {
        if (m_mailSections.size() == now.size() && m_mailSections[index] == now[index])
            return;
        m_store.deleteSection(name);
        const QStringList& values = now[index];
        for (qsizetype k = 0; k < values.size(); ++k) {
            const int number =
                perEntry ? switchingKeyNumber(int(k / EntriesPerList) + 1, int(k % EntriesPerList) + 1) : int(k) + 1;
            stored = m_store.write(name, numberedKey(prefix, number), values[k]) && stored;
        }
    };
    section(0, Sections::Mode, Sections::Mode, false);
    section(1, Sections::Control, Sections::Control, false);
    section(2, Sections::Defined, Sections::Defined, false);
    section(3, Sections::OnTimes, Keys::OnTime, true);
    section(4, Sections::OffTimes, Keys::OffTime, true);
    // a slot mail took over has lost its rules, and a restart must not bring them back
    saveRulesIfChanged();
    // after a failed write the next save tries again
    if (stored)
        m_mailSections = now;
    else
        m_mailSections.clear();
}

// A store without rules never gets them: they are written only once they differ from what was read.
void Program::saveRulesIfChanged()
{
    if (m_rules == m_storedRules)
        return;
    saveScheduleRules(m_store, m_rules);
    m_storedRules = m_rules;
}

bool Program::commitMailChanges()
{
    saveMailSections();
    saveStatesNow();
    return m_store.commit();
}

void Program::onTimer1Tick()
{
    const Change change(*this, Reach::States);
    const qint64 ms = m_clock.msecsSinceEpoch();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    // Local time, the labels and the schedule move with the second; the other 99 ticks of it only send
    // the frame, unless an output under automatic control changed inside the second.
    if (second != m_tickSecond || m_schedule->presentSecondStale()) {
        m_tickSecond = second;
        const QDateTime now = m_clock.now();
        const QTime time = now.time();
        const int secondOfDay = time.hour() * 3600 + time.minute() * 60 + time.second();
        if (secondOfDay != m_labelSecond) {
            m_labelSecond = secondOfDay;
            m_display.setClockLabel(time.toString(QStringLiteral("HH:mm:ss")));
        }
        const QDate today = now.date();
        if (today != m_labelDate) {
            m_labelDate = today;
            m_display.setDateLabel(dateLabelText(today));
        }
        m_schedule->catchUp(now);
    }
    // the limits and the strobes' save need only the instant: no time zone on every tick
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    m_limits->enforce(instant);
    m_relay->SendRelayFrame();
    followStoreWrite(m_schedule->saveStates(instant));
    publishSecondsLeft(instant);
    Q_EMIT ticked();
}

// Told once while it fails, after the tick: a message box opened inside it would hold the clock.
void Program::followStoreWrite(bool written)
{
    if (written) {
        m_storeFailureTold = false;
        return;
    }
    if (m_storeFailureTold)
        return;
    m_storeFailureTold = true;
    Q_EMIT storeWriteFailed();
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_notices.message(Notices::Icon::Critical, QStringLiteral("Sorvik"),
                              QStringLiteral("Sorvik ei saa väljundite olekuid salvestada: andmefaili ei saa "
                                             "kirjutada (näiteks on ketas täis). Olekud salvestatakse, kui "
                                             "kirjutamine jälle õnnestub."));
        },
        Qt::QueuedConnection);
}

void Program::onPostiKellTick()
{
    if (!running())
        return;
    m_table.MailIntervalMinutes -= 1;
    if (m_table.MailIntervalMinutes == 0)
        Q_EMIT mailPollDue();
}

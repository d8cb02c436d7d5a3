#include "Program.h"

#include "MainDisplay.h"
#include "ModemLines.h"
#include "Prompts.h"
#include "ScheduleSpan.h"
#include "SettingsStore.h"
#include "StoreLayout.h"

#include <QLocale>

Program::Program(SettingsStore& store, ModemLines& lines, MainDisplay& display, Prompts& prompts, Clock& clock)
    : m_store(store), m_lines(lines), m_display(display), m_prompts(prompts), m_clock(clock), m_relay(lines, table),
      m_timer1(clock.createTimer()), m_postiKell(clock.createTimer())
{
    m_timer1->setInterval(10);
    m_timer1->setHandler([this] {
        if (running())
            timer1Tick();
    });
    for (int i = 0; i < OutputCount; ++i) {
        m_strobo[i] = clock.createTimer();
        m_strobo[i]->setHandler([this, i] {
            if (running())
                stroboTick(i);
        });
    }
    m_postiKell->setInterval(60000);
    m_postiKell->setHandler([this] {
        if (running())
            Q_EMIT mailTimerTicked();
    });
    m_relay.statusChanged = [this](const LinkStatus& status) { showLinkStatus(status); };
}

Program::~Program() = default;

QString dateLabelText(const QDate& date)
{
    QString month = QLocale().monthName(date.month(), QLocale::ShortFormat);
    if (month.endsWith(QLatin1Char('.')))
        month.chop(1); // the label puts its own full stop after it
    return QStringLiteral(" %1. %2. %3").arg(date.day()).arg(month).arg(date.year(), 4, 10, QLatin1Char('0'));
}

void Program::startUp()
{
    m_phase = Phase::Starting;
    table.LineBreak = QStringLiteral("\r\n");
    m_display.setMailIconVisible(false);
    m_display.showWindow();
    m_display.addTrayIcon();

    std::array<Timer*, OutputCount> strobeTimers{};
    for (int i = 0; i < OutputCount; ++i)
        strobeTimers[i] = m_strobo[i].get();
    CompletionContext completion{table, m_store, m_display, m_prompts, strobeTimers, *m_postiKell, [this] {
                                     return m_relay.firstRunPortCheck(m_store, m_display);
                                 }};
    CompleteSettings(completion);

    m_relay.startupPortChoice(m_store, m_display);

    RestoreOutputStates();

    for (int n = 1; n <= OutputCount; ++n)
        for (int i = 1; i <= EntriesPerList; ++i)
            table.OnTimes[n][i] = m_store.read(Sections::OnTimes, numberedKey(Keys::OnTime, switchingKeyNumber(n, i)),
                                               QStringLiteral("0"));
    for (int n = 1; n <= OutputCount; ++n)
        for (int i = 1; i <= EntriesPerList; ++i)
            table.OffTimes[n][i] = m_store.read(
                Sections::OffTimes, numberedKey(Keys::OffTime, switchingKeyNumber(n, i)), QStringLiteral("0"));
    for (int n = 1; n <= OutputCount; ++n) {
        table.ControlMode[n] = readFlag(m_store, Sections::Control, numberedKey(Sections::Control, n), 0);
        ShowControlMode(n);
    }
    for (int n = 1; n <= OutputCount; ++n) {
        table.OutputMode[n] = readFlag(m_store, Sections::Mode, numberedKey(Sections::Mode, n), 0);
        if (table.OutputMode[n] == 1)
            m_strobo[n - 1]->start();
    }
    for (int n = 1; n <= OutputCount; ++n) {
        table.StrobeOnMs[n] = readStrobeMs(m_store, Sections::StrobeOn, n);
        if (table.OutputMode[n] == 1)
            m_strobo[n - 1]->setInterval(qRound(table.StrobeOnMs[n]));
    }
    for (int n = 1; n <= OutputCount; ++n)
        table.StrobeOffMs[n] = readStrobeMs(m_store, Sections::StrobeOff, n);
    for (int n = 1; n <= OutputCount; ++n)
        table.KeyName[n] = readKeyName(m_store, n);
    for (int n = 1; n <= OutputCount; ++n)
        m_display.setFrameCaption(n, table.KeyName[n]);
    for (int n = 1; n <= OutputCount; ++n)
        table.TimesDefined[n] = readFlag(m_store, Sections::Defined, numberedKey(Sections::Defined, n), 0);

    const QString& s = Sections::Settings;
    table.PrefAdrOnly = readFlag(m_store, s, QStringLiteral("PrefAdrOnly"), 0);
    table.PrefAdrText = m_store.read(s, QStringLiteral("PrefAdrText"));
    table.PrefAdrText1 = m_store.read(s, QStringLiteral("PrefAdrText1"));
    table.MailCheckInt = readNumber(m_store, s, QStringLiteral("MailCheckInt"), 0);
    table.ParoolLubatud = readFlag(m_store, s, QStringLiteral("ParoolLubatud"), 0);
    table.Confirm = readFlag(m_store, s, QStringLiteral("Confirm"), 0);
    table.MailEnabled = readFlag(m_store, s, QStringLiteral("MailEnabled"), 0);
    table.Subjekt = m_store.read(s, QStringLiteral("Subjekt"));
    table.Logi = readFlag(m_store, s, QStringLiteral("Logi"), 0);

    armMailTimer();

    m_timer1->setInterval(10);
    m_timer1->start();
    m_phase = Phase::Running;
    showLinkStatus(m_relay.status()); // logs a port that failed during start-up, now that "Logi" is read
}

void Program::armMailTimer()
{
    if (table.MailEnabled == 1) {
        table.MailIntervalMinutes = mailIntervalMinutes(table.MailCheckInt);
        m_postiKell->setInterval(60000);
        m_postiKell->start();
        m_display.setMailIconVisible(true);
    } else {
        m_postiKell->stop();
    }
    if (mailControlChanged)
        mailControlChanged();
}

void Program::RestoreOutputStates()
{
    for (int n = 1; n <= OutputCount; ++n) {
        table.OutputState[n] = readFlag(m_store, Sections::Outputs, numberedKey(Sections::Outputs, n), 0);
        ShowOutputState(n);
    }
    m_relay.SendRelayFrame();
}

void Program::ShutDown()
{
    SaveControlModes(m_store, table);
    if (!m_unloading)
        m_display.closeWindow();
}

void Program::unload()
{
    if (m_unloading)
        return;
    m_unloading = true;
    m_display.removeTrayIcon();
    ShutDown();
    m_timer1->stop();
    m_postiKell->stop();
    for (auto& t : m_strobo)
        t->stop();
    m_phase = Phase::Ended;
    if (mailControlChanged)
        mailControlChanged();
}

void Program::ShowOutputState(int output)
{
    const double state = table.OutputState[output];
    if (state == 0 || state == 1)
        m_display.setOutputLook(output, state == 1);
}

void Program::ShowControlMode(int output)
{
    const double mode = table.ControlMode[output];
    if (mode == 0 || mode == 1)
        m_display.setAutoLamp(output, mode == 1);
}

void Program::manualToggle(int output)
{
    table.ControlMode[output] = 0;
    m_display.setAutoLamp(output, false);
    if (table.OutputState[output] == 0) {
        table.OutputState[output] = 1;
        m_display.setOutputLook(output, true);
    } else {
        table.OutputState[output] = 0;
        m_display.setOutputLook(output, false);
    }
    m_relay.SendRelayFrame();
}

void Program::characterKey(QChar c)
{
    const int index = c.unicode() - '1';
    if (index < 0 || index > 7)
        return;
    manualToggle(index + 1);
}

void Program::allOff()
{
    for (int n = 1; n <= OutputCount; ++n) {
        table.ControlMode[n] = 0;
        table.OutputState[n] = 0;
        m_display.setAutoLamp(n, false);
        m_display.setOutputLook(n, false);
        m_strobo[n - 1]->stop();
        table.OutputMode[n] = 0;
    }
    m_relay.sendAllOff(m_display);

    table.MailEnabled = 0;
    m_store.write(Sections::Settings, QStringLiteral("MailEnabled"), QStringLiteral("0"));
    m_display.setMailIconVisible(false);
    m_postiKell->stop();
    if (mailControlChanged)
        mailControlChanged();
}

void Program::autoToggle(int output)
{
    if (table.TimesDefined[output] == 0) {
        m_prompts.showSettingsDialog();
        if (table.TimesDefined[output] == 0) {
            m_prompts.message(Prompts::Icon::Critical, QStringLiteral("Sorvik"),
                              QStringLiteral("Automaatreziimi siirdumiseks peavad sisse- ja väljalülitumisajad olema "
                                             "defineeritud. Jätkan käsitsijuhtimisel!"));
            return;
        }
    }
    if (table.ControlMode[output] == 0) {
        table.ControlMode[output] = 1;
        m_display.setAutoLamp(output, true);
    } else {
        table.ControlMode[output] = 0;
        m_display.setAutoLamp(output, false);
    }
    SaveControlModes(m_store, table);
}

void Program::catchUpSchedule(const QDateTime& now)
{
    const QDateTime present = wholeSecond(now);
    QDateTime first = present;
    // a clock set back matches its seconds again as it passes them
    if (m_lastHandled.isValid() && m_lastHandled < present) {
        const qint64 missed = m_lastHandled.secsTo(present);
        first = missed > CatchUpLimitSeconds ? present.addSecs(1 - CatchUpLimitSeconds) : m_lastHandled.addSecs(1);
        if (missed > 2 && clockJumped)
            clockJumped(m_lastHandled, present, missed > CatchUpLimitSeconds);
    }
    m_lastHandled = present;
    // the present second again on every tick: an output put under automatic control inside it still switches
    applyScheduleSpan(table, first, present, [this](int n) { ShowOutputState(n); });
}

void Program::timer1Tick()
{
    const QDateTime now = m_clock.now();
    const QString timeText = now.time().toString(QStringLiteral("HH:mm:ss"));
    const QDate today = now.date();
    m_display.setClockLabel(timeText);
    m_display.setDateLabel(dateLabelText(today));

    catchUpSchedule(now);
    m_relay.SendRelayFrame();
    saveTickStates(now);
}

void Program::stroboTick(int index)
{
    const int n = index + 1;
    if (table.OutputMode[n] != 1)
        return;
    if (table.OutputState[n] == 1) {
        table.OutputState[n] = 0;
        m_relay.SendRelayFrame();
        m_display.setOutputLook(n, false);
        m_strobo[index]->setInterval(qRound(table.StrobeOffMs[n]));
    } else if (table.OutputState[n] == 0) {
        table.OutputState[n] = 1;
        m_relay.SendRelayFrame();
        m_display.setOutputLook(n, true);
        m_strobo[index]->setInterval(qRound(table.StrobeOnMs[n]));
    }
}

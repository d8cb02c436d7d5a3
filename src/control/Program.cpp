#include "Program.h"

#include "Clock.h"
#include "CompleteSettings.h"
#include "MainDisplay.h"
#include "ModemLines.h"
#include "Prompts.h"
#include "RelayDriver.h"
#include "ScheduleSpan.h"
#include "SettingsStore.h"
#include "StoreLayout.h"

#include <QLocale>

Program::Program(SettingsStore& store, ModemLines& lines, MainDisplay& display, Prompts& prompts, Clock& clock)
    : m_store(store), m_display(display), m_prompts(prompts), m_clock(clock),
      m_relay(std::make_unique<RelayDriver>(lines, table, [this](const LinkStatus& s) { showLinkStatus(s); })),
      m_Timer1(clock.createTimer(QStringLiteral("Timer1"))), m_PostiKell(clock.createTimer(QStringLiteral("PostiKell")))
{
    m_Timer1->setInterval(10);
    m_Timer1->setHandler([this] {
        if (running())
            onTimer1Tick();
    });
    for (int i = 0; i < OutputCount; ++i) {
        m_StroboTaimer[i] = clock.createTimer(QStringLiteral("StroboTaimer%1").arg(i));
        m_StroboTaimer[i]->setHandler([this, i] {
            if (running())
                onStroboTaimerTick(i);
        });
    }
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

void Program::startUp()
{
    m_phase = Phase::Starting;
    table.LineBreak = QStringLiteral("\r\n");
    m_display.setMailIconVisible(false);
    m_display.showWindow();
    m_display.addTrayIcon();

    std::array<Timer*, OutputCount> strobeTimers{};
    for (int i = 0; i < OutputCount; ++i)
        strobeTimers[i] = m_StroboTaimer[i].get();
    CompletionContext completion{table, m_store, m_display, m_prompts, strobeTimers, *m_PostiKell, [this] {
                                     return m_relay->firstRunPortCheck(m_store, m_display);
                                 }};
    CompleteSettings(completion);

    m_relay->startupPortChoice(m_store, m_display);

    RestoreOutputStates();

    loadOutputTable(m_store, table);
    for (int n = 1; n <= OutputCount; ++n)
        ShowControlMode(n);
    for (int n = 1; n <= OutputCount; ++n)
        if (table.OutputMode[n] == 1)
            m_StroboTaimer[n - 1]->start();
    for (int n = 1; n <= OutputCount; ++n)
        if (table.OutputMode[n] == 1)
            m_StroboTaimer[n - 1]->setInterval(qRound(table.StrobeOnMs[n]));
    for (int n = 1; n <= OutputCount; ++n)
        m_display.setFrameCaption(n, table.KeyName[n]);

    armMailTimer();

    m_Timer1->setInterval(10);
    m_Timer1->start();
    m_phase = Phase::Running;
    showLinkStatus(m_relay->status()); // logs a port that failed during start-up, now that "Logi" is read
}

void Program::armMailTimer()
{
    if (table.MailEnabled == 1) {
        table.MailIntervalMinutes = mailIntervalMinutes(table.MailCheckInt);
        m_PostiKell->setInterval(60000);
        m_PostiKell->start();
        m_display.setMailIconVisible(true);
    } else {
        m_PostiKell->stop();
    }
    Q_EMIT mailControlChanged();
}

void Program::RestoreOutputStates()
{
    for (int n = 1; n <= OutputCount; ++n) {
        table.OutputState[n] = readFlag(m_store, Sections::Outputs, numberedKey(Sections::Outputs, n), 0);
        ShowOutputState(n);
    }
    SendRelayFrame();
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
    m_Timer1->stop();
    m_PostiKell->stop();
    for (auto& t : m_StroboTaimer)
        t->stop();
    m_phase = Phase::Ended;
    Q_EMIT mailControlChanged();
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
    SendRelayFrame();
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
        m_StroboTaimer[n - 1]->stop();
        table.OutputMode[n] = 0;
    }
    m_relay->sendAllOff(m_display);

    table.MailEnabled = 0;
    m_store.write(Sections::Settings, Keys::MailEnabled, QStringLiteral("0"));
    m_display.setMailIconVisible(false);
    m_PostiKell->stop();
    Q_EMIT mailControlChanged();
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
        if (missed > 2)
            Q_EMIT clockJumped(m_lastHandled, present, missed > CatchUpLimitSeconds);
    }
    m_lastHandled = present;
    // the present second again on every tick: an output put under automatic control inside it still switches
    applyScheduleSpan(table, first, present, [this](int n) { ShowOutputState(n); });
}

void Program::onTimer1Tick()
{
    const QDateTime now = m_clock.now();
    const QString timeText = now.time().toString(QStringLiteral("HH:mm:ss"));
    const QDate today = now.date();
    m_display.setClockLabel(timeText);
    m_display.setDateLabel(dateLabelText(today));

    catchUpSchedule(now);
    m_relay->SendRelayFrame();
    saveTickStates(now);
}

void Program::onStroboTaimerTick(int index)
{
    const int n = index + 1;
    if (table.OutputMode[n] != 1)
        return;
    if (table.OutputState[n] == 1) {
        table.OutputState[n] = 0;
        m_relay->SendRelayFrame();
        m_display.setOutputLook(n, false);
        m_StroboTaimer[index]->setInterval(qRound(table.StrobeOffMs[n]));
    } else if (table.OutputState[n] == 0) {
        table.OutputState[n] = 1;
        m_relay->SendRelayFrame();
        m_display.setOutputLook(n, true);
        m_StroboTaimer[index]->setInterval(qRound(table.StrobeOnMs[n]));
    }
}

void Program::onPostiKellTick()
{
    if (running())
        Q_EMIT mailTimerTicked();
}

#include "MailControl.h"

#include "BackgroundLogRead.h"
#include "Clock.h"
#include "EventLog.h"
#include "IdleWatcher.h"
#include "LocaleFormats.h"
#include "MailAcceptance.h"
#include "MailCommand.h"
#include "Program.h"
#include "ScheduleText.h"
#include "SettingsStore.h"
#include "StoreLayout.h"
#include "SwitchingEntry.h"

#include <QElapsedTimer>
#include <QLocale>
#include <algorithm>
#include <qcoro/qcorotimer.h>

namespace {

const QString crlf = QStringLiteral("\r\n");

} // namespace

MailControl::MailControl(Program& program, SettingsStore& store, Clock& clock, MailClient& client, EventLog& log)
    : m_program(program), m_t(program.table()), m_store(store), m_clock(clock), m_client(client), m_log(log),
      m_journal(store)
{}

void MailControl::onPostiKellTick()
{
    RunMailPoll(); // runs on by itself across its network waits
}

void MailControl::onImage1Click() { RunMailPoll(); }

void MailControl::setWatcher(IdleWatcher* watcher)
{
    m_watcher = watcher;
    QObject::connect(watcher, &IdleWatcher::newMail, watcher, [this] { watcherNewMail(); });
    // the poll interval is the longest the watcher waits between its attempts
    QObject::connect(&m_program, &Program::mailControlChanged, &m_program, [this] { followMailControl(); });
    QObject::connect(&m_program, &Program::mailIntervalChanged, &m_program, [this] { followMailControl(); });
    followMailControl();
}

void MailControl::followMailControl()
{
    if (!m_watcher)
        return;
    // runs on by itself across the keyring read
    m_watcher->follow(m_program.mailControlOn(), mailIntervalSeconds(m_t.MailCheckInt));
}

void MailControl::watcherNewMail()
{
    if (!m_program.running() || !isSet(m_t.MailEnabled))
        return;
    // Mail that arrives during a poll may come after its fetch: one more poll follows, instead of a
    // second one that would be refused and logged as a login failure.
    if (m_pollRunning) {
        m_pollAgain = true;
        return;
    }
    onImage1Click();
}

QCoro::Task<void> MailControl::RunMailPoll()
{
    m_program.restartMailCountdown();
    if (m_pollRunning) {
        // Another poll is between its first step and its last (maybe in the logon dialog): this one
        // touches nothing and leaves its trace after that poll's block.
        ++m_refusedPolls;
        co_return;
    }
    m_pollRunning = true;
    const bool ok = co_await StartMailSession();
    if (!ok)
        m_log.WriteLogEntry(LogEntry::MailLogonFailed, {m_texts.MailErrorText});
    co_await EndMailSession();
    m_pollRunning = false;
    writeRefusedPolls();
    // the keyring may hold a password only now, or the server may be back: the watcher tries again
    if (ok)
        followMailControl();
    if (m_pollAgain) {
        m_pollAgain = false;
        watcherNewMail();
    }
}

void MailControl::writeRefusedPolls()
{
    for (; m_refusedPolls > 0; --m_refusedPolls) {
        m_texts.MailErrorText.clear(); // nothing failed: the session was only in use
        m_log.WriteLogEntry(LogEntry::MailLogonFailed, {m_texts.MailErrorText});
    }
}

QCoro::Task<bool> MailControl::StartMailSession()
{
    m_texts.ExecutedCommands.clear();
    m_log.WriteLogEntry(LogEntry::MailSessionStarted);
    if (m_SignedOnFlag) {
        m_texts.MailErrorText.clear();
        m_log.WriteLogEntry(LogEntry::MailLogonFailed, {m_texts.MailErrorText});
        co_return false;
    }
    try {
        co_await m_client.signOn();
        m_SignedOnFlag = true;
        co_await ProcessNewMessages();
        co_await deleteFetched();
        co_return true;
    } catch (const MailFailure& failure) {
        m_currentMessage.clear();
        m_texts.MailErrorText = failure.description;
        m_log.WriteLogEntry(LogEntry::MailLogonFailed, {m_texts.MailErrorText});
        co_return false;
    }
}

QCoro::Task<void> MailControl::deleteFetched()
{
    const int count = m_client.messageCount();
    if (count == 0)
        co_return;
    for (int i = 0; i < count; ++i) {
        m_client.select(i);
        co_await m_client.deleteSelected();
    }
    co_await m_client.expungeDeleted();
    m_journal.forget(fetchedIds(count));
}

QStringList MailControl::fetchedIds(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        m_client.select(i);
        ids << m_client.messageId();
    }
    return ids;
}

// A command's changes and its record reach the disk together before anything else happens: the next
// command's log line (and so its reply), the confirmation's log line, the end of the body and its waits.
// Killed at any point, a restarted poll finds both or neither.
void MailControl::commitStep()
{
    if (m_uncommitted.isEmpty())
        return;
    const QString command = std::exchange(m_uncommitted, QString());
    if (!m_program.commitMailChanges())
        throw MailFailure{MailFailure::Reason::StoreNotWritten,
                          QStringLiteral("Meilikäsu tulemust ei saa salvestada: andmefaili ei saa kirjutada (käsk %1); "
                                         "järgmisi käske ei täideta")
                              .arg(command)};
}

// Mail that needs no wait of its own (rejected, or many commands) would hold the clock for as long as
// it takes: after a few milliseconds the events come first. Only between steps, after their commit.
QCoro::Task<void> MailControl::breathe()
{
    if (!m_sinceEvents.isValid() || m_sinceEvents.elapsed() < ChunkMs)
        co_return;
    const std::chrono::milliseconds none{0};
    co_await QCoro::sleepFor(none);
    m_sinceEvents.restart();
}

void MailControl::recordProgress(int stepsDone)
{
    if (!m_currentMessage.isEmpty())
        m_journal.record(m_currentMessage, stepsDone);
}

QCoro::Task<void> MailControl::ProcessNewMessages()
{
    const int count = co_await m_client.fetchUnread();
    const QString generation = m_client.mailboxGeneration();
    m_journal.load(m_client.mailboxName(), generation);
    m_journal.keepOnly(fetchedIds(count));
    if (count == 0)
        co_return;
    m_sinceEvents.start();
    for (int i = 0; i < count; ++i) {
        co_await breathe();
        m_client.select(i);
        const QString id = m_client.messageId();
        const int done = m_journal.stepsDone(id);
        if (done == MailJournal::Done)
            continue; // its body ran in an earlier poll; it only waits to be deleted
        // read for each message: the settings dialog may change them while a body runs
        const MailRules rules{m_t.ParoolLubatud, m_t.Subjekt, m_t.PrefAdrOnly, m_t.PrefAdrText, m_t.PrefAdrText1};
        const QString subject = m_client.subject();
        if (!subjectAccepted(rules, subject))
            continue; // its sender is not even read
        const QString sender = m_client.sender();
        const MailAcceptance verdict = acceptMail(rules, subject, sender, m_client.senderAuthenticated());
        if (verdict == MailAcceptance::SenderNotVouched) {
            m_texts.RejectedSender = sender;
            m_log.WriteLogEntry(LogEntry::SenderNotVerified, {m_texts.RejectedSender});
        }
        if (verdict != MailAcceptance::Accepted)
            continue;
        m_texts.MailBody.clear();
        const std::optional<QString> text = co_await m_client.body();
        if (!text)
            m_log.WriteLogEntry(LogEntry::MailWithoutText, {sender, subject});
        m_texts.MailBody = text.value_or(QString());
        if (m_texts.MailBody.size() > MailBodyTextLimit) {
            qsizetype cut = MailBodyTextLimit;
            if (m_texts.MailBody.at(cut - 1).isHighSurrogate())
                --cut; // a character is not split in two
            m_texts.MailBody.truncate(cut);
            m_log.WriteLogEntry(LogEntry::MailBodyCut);
        }
        m_currentMessage = id;
        m_skipSteps = done;
        std::optional<MailFailure> rejected;
        try {
            co_await ExecuteMailCommands();
        } catch (const MailFailure& failure) {
            // a command the rules reject fails the same way every time: it must not hold up the mailbox
            if (failure.reason != MailFailure::Reason::OutputOutOfRange)
                throw;
            rejected = failure;
        }
        recordProgress(MailJournal::Done);
        commitStep();
        m_currentMessage.clear();
        m_skipSteps = 0;
        if (rejected)
            throw *rejected;
    }
}

QCoro::Task<void> MailControl::EndMailSession()
{
    bool signedOff = true;
    try {
        co_await m_client.signOff();
    } catch (const MailFailure&) {
        signedOff = false;
    }
    m_SignedOnFlag = false;
    if (signedOff)
        m_log.WriteLogEntry(LogEntry::MailSignedOff);
}

QCoro::Task<void> MailControl::ExecuteMailCommands()
{
    const QString body = m_texts.MailBody;
    m_step = 0;
    // positions count from 1; only brackets matter, so the scan jumps from one to the next
    const char16_t* const begin = reinterpret_cast<const char16_t*>(body.utf16());
    const char16_t* const end = begin + body.size();
    const auto bracket = [](char16_t c) { return c == u'<' || c == u'[' || c == u'>' || c == u']'; };
    qsizetype s = 1;
    for (const char16_t* p = std::find_if(begin, end, bracket); p != end; p = std::find_if(p + 1, end, bracket)) {
        const qsizetype i = p - begin + 1;
        if (*p == u'<' || *p == u'[') {
            s = i;
            continue;
        }
        const qsizetype e = i;
        if (e <= s)
            continue;
        m_texts.CommandWord = body.mid(s, e - s - 1).toUpper();
        if (co_await processCommand() == Step::Stop)
            co_return;
    }

    const bool confirmed = m_step++ < m_skipSteps;
    if (!confirmed && isSet(m_t.Confirm) && !parseMailCommand(m_texts.CommandWord).isReport()) {
        // the last command's change is on disk before its confirmation is even logged
        commitStep();
        m_log.WriteLogEntry(LogEntry::ConfirmationSent);
        co_await SendReply(ReplyKind::Confirmation);
        recordProgress(m_step);
    }
    m_program.saveMailSections();
}

void MailControl::outputOutOfRange(int output)
{
    throw MailFailure{MailFailure::Reason::OutputOutOfRange,
                      QStringLiteral("Väljundi number %1 on väljaspool lubatud vahemikku 1 kuni 8 (käsk %2)")
                          .arg(output)
                          .arg(m_texts.CommandWord)};
}

QCoro::Task<MailControl::Step> MailControl::processCommand()
{
    // a command an earlier poll already carried out is listed again, but not repeated or logged
    if (m_step < m_skipSteps) {
        ++m_step;
        m_texts.ExecutedCommands += m_texts.CommandWord + m_t.LineBreak;
        co_return Step::Next;
    }
    commitStep();
    co_await breathe();
    const Step step = co_await carryOut();
    recordProgress(++m_step);
    co_return step;
}

QCoro::Task<MailControl::Step> MailControl::carryOut()
{
    const QString cmd = m_texts.CommandWord;
    m_log.WriteLogEntry(LogEntry::CommandSent, {cmd});
    m_texts.ExecutedCommands += cmd + m_t.LineBreak;

    const MailCommand command = parseMailCommand(cmd);
    const int n = command.output;
    const auto single = [this](int output) {
        if (output < 1 || output > OutputCount)
            outputOutOfRange(output);
    };

    switch (command.kind) {
    case MailCommand::Kind::LogReport:
        co_await SendReply(ReplyKind::Log);
        break;
    case MailCommand::Kind::StatusReport:
        co_await SendReply(ReplyKind::Status);
        break;
    case MailCommand::Kind::TimesReport:
        co_await SendReply(ReplyKind::Times);
        break;
    case MailCommand::Kind::Ignored:
    case MailCommand::Kind::NoAction:
        break;
    case MailCommand::Kind::NotUnderstood:
        m_log.WriteLogEntry(LogEntry::CommandNotUnderstood, {cmd});
        co_await SendReply(ReplyKind::BadCommand);
        co_return Step::Stop;
    case MailCommand::Kind::AllOn:
    case MailCommand::Kind::AllOff:
        m_program.switchAllNow(command.kind == MailCommand::Kind::AllOn);
        break;
    case MailCommand::Kind::OnNow:
    case MailCommand::Kind::OffNow:
        single(n);
        m_program.switchNow(n, command.kind == MailCommand::Kind::OnNow);
        break;
    case MailCommand::Kind::AddOnTime:
    case MailCommand::Kind::AddOffTime:
        single(n);
        m_program.addSwitchingTime(n, command.kind == MailCommand::Kind::AddOnTime, command.time, command.date);
        break;
    case MailCommand::Kind::Automatic:
        single(n);
        if (!m_program.setAutomatic(n)) {
            m_log.WriteLogEntry(LogEntry::NoTimesDefined, {cmd});
            co_await SendReply(ReplyKind::NoTimes);
            co_return Step::Stop;
        }
        break;
    case MailCommand::Kind::Manual:
        single(n);
        m_program.setManual(n);
        break;
    }
    // every action that came this far changed the table
    if (!command.isReport() && command.kind != MailCommand::Kind::Ignored &&
        command.kind != MailCommand::Kind::NoAction)
        m_uncommitted = cmd;
    co_return Step::Next;
}

QString MailControl::systemTimeLine() const
{
    const QDateTime now = m_clock.now();
    const QLocale locale;
    const QString timeFormat = timeFormatWithSeconds();
    return QStringLiteral("Süsteemi aeg: ") + locale.toString(now.time(), timeFormat) +
           QStringLiteral(" ja kuupäev: ") + locale.toString(now.date(), QLocale::ShortFormat);
}

QString MailControl::statusBody() const
{
    QString body;
    for (int n = 1; n <= OutputCount; ++n) {
        body += m_t.KeyName[n];
        // as the clock and the box take them: only a 1 is automatic control, only a 1 is on
        body += isSet(m_t.ControlMode[n]) ? QStringLiteral(": automaatjuhtimisel, ")
                                          : QStringLiteral(": käsitsi juhtimisel, ");
        body += isSet(m_t.OutputState[n]) ? QStringLiteral("hetkel sisse lülitatud")
                                          : QStringLiteral("hetkel välja lülitatud");
        body += crlf;
    }
    return body + systemTimeLine();
}

QString MailControl::timesBody() const
{
    QString body;
    for (int n = 1; n <= OutputCount; ++n) {
        const bool daily = SwitchingEntry::dailyOf(m_t.OnTimes[n]);
        body += m_t.KeyName[n] + crlf;
        const auto when = [](const SwitchingEntry& e) {
            return e.timeText() + (e.daily() ? QStringLiteral("iga päev") : QStringLiteral(" - ") + e.dateText());
        };
        for (int k = 1; k <= SlotCount; ++k) {
            body += QLatin1Char(' ') + QString::number(k) + QStringLiteral(": ") + QStringLiteral("sisse - ") +
                    when(SwitchingEntry(m_t.OnTimes[n], k, daily)) + crlf;
            body += QStringLiteral("välja - ") + when(SwitchingEntry(m_t.OffTimes[n], k, daily)) + crlf;
        }
        // the rules beside the entries, only where an output has any: other replies stay as they were
        for (const QString& line : ruleLines(m_program.rules(), n))
            body += QLatin1Char(' ') + line + crlf;
        if (const std::optional<qint64> left = m_program.secondsLeftOn(n))
            body += QStringLiteral(" lülitub välja ") + durationText(*left) + QStringLiteral(" pärast") + crlf;
    }
    return body + systemTimeLine();
}

QCoro::Task<void> MailControl::SendReply(ReplyKind kind)
{
    if (m_t.PrefAdrText.isEmpty())
        co_return;
    OutgoingMail mail{m_t.PrefAdrText, replySubject(kind), {}};
    switch (kind) {
    case ReplyKind::Confirmation:
        mail.body = QStringLiteral("Täideti järgnevad käsud:") + crlf + m_texts.ExecutedCommands;
        break;
    case ReplyKind::Log: {
        std::optional<QString> text = co_await readLogTextInBackground(m_log.path(), crlf + systemTimeLine());
        mail.body = text ? std::move(*text) : QStringLiteral("Logifail puudub või on tühi") + crlf;
        try {
            co_await m_client.send(std::move(mail));
        } catch (const MailFailure&) {
            // a lost log reply is not worth ending the poll for
        }
        co_return;
    }
    case ReplyKind::Status:
        mail.body = statusBody();
        break;
    case ReplyKind::Times:
        mail.body = timesBody();
        break;
    case ReplyKind::BadCommand:
        mail.body = QStringLiteral("Imelik käsk: ") + m_texts.CommandWord;
        break;
    case ReplyKind::NoTimes:
        mail.body = QStringLiteral("Saadeti käsk: ") + m_texts.CommandWord +
                    QStringLiteral(" kuid selle väljundi jaoks pole aegu veel määratud") + crlf;
        break;
    }
    co_await m_client.send(std::move(mail));
}

#include "MailControl.h"

#include "BackgroundLogRead.h"
#include "Clock.h"
#include "EventLog.h"
#include "IdleWatcher.h"
#include "LocaleFormats.h"
#include "MainDisplay.h"
#include "Program.h"
#include "SettingsStore.h"
#include "StoreLayout.h"

#include <QCryptographicHash>
#include <QLocale>

namespace {

const QString crlf = QStringLiteral("\r\n");

// The three commands that only ask for a report.
std::optional<ReplyKind> reportKind(const QString& word)
{
    if (word == QLatin1String("LOGI"))
        return ReplyKind::Log;
    if (word == QLatin1String("SEISUND"))
        return ReplyKind::Status;
    if (word == QLatin1String("AJAD"))
        return ReplyKind::Times;
    return std::nullopt;
}

// "characters from..to" of a command, counted from 1; shorter when the command is shorter.
QString chars(const QString& command, int from, int count) { return command.mid(from - 1, count); }

} // namespace

MailControl::MailControl(Program& program, SettingsStore& store, Clock& clock, MailClient& client, EventLog& log)
    : m_program(program), m_t(const_cast<OutputTable&>(program.table())), m_store(store), m_clock(clock),
      m_client(client), m_log(log)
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
    QObject::connect(&m_program, &Program::mailControlChanged, &m_program, [this] { followMailControl(); });
    followMailControl();
}

void MailControl::followMailControl()
{
    if (!m_watcher)
        return;
    m_watcher->follow(m_program.mailControlOn(),
                      mailIntervalSeconds(m_t.MailCheckInt)); // runs on by itself across the keyring read
}

void MailControl::watcherNewMail()
{
    if (!m_program.running() || m_t.MailEnabled != 1)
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
        m_log.WriteLogEntry(LogEntry::MailLogonFailed, {m_t.MailErrorText});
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
        m_t.MailErrorText.clear(); // nothing failed: the session was only in use
        m_log.WriteLogEntry(LogEntry::MailLogonFailed, {m_t.MailErrorText});
    }
}

QCoro::Task<bool> MailControl::StartMailSession()
{
    m_t.ExecutedCommands.clear();
    m_log.WriteLogEntry(LogEntry::MailSessionStarted);
    if (m_SignedOnFlag) {
        m_t.MailErrorText.clear();
        m_log.WriteLogEntry(LogEntry::MailLogonFailed, {m_t.MailErrorText});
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
        m_t.MailErrorText = failure.description;
        m_log.WriteLogEntry(LogEntry::MailLogonFailed, {m_t.MailErrorText});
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
    // what is gone from the mailbox needs no record
    for (int i = 0; i < count; ++i) {
        m_client.select(i);
        m_journal.remove(m_client.messageId());
    }
    saveJournal();
}

void MailControl::loadJournal()
{
    m_journal.clear();
    m_journalGeneration = m_client.mailboxGeneration();
    const QString name = m_client.mailboxName();
    m_journalKey = name.isEmpty()
                       ? QString()
                       : QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
    if (m_journalKey.isEmpty())
        return;
    // "<generation>|<id>=<steps>;..." with steps -1 for a message whose whole body ran
    const QString value = m_store.read(Sections::MailJournal, m_journalKey);
    const qsizetype bar = value.indexOf(QLatin1Char('|'));
    if (bar < 0 || value.left(bar) != m_journalGeneration)
        return; // message ids of another generation mean nothing now
    for (const QString& entry : value.mid(bar + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int steps = entry.section(QLatin1Char('='), 1).toInt(&ok);
        if (ok)
            m_journal.insert(entry.section(QLatin1Char('='), 0, 0), steps);
    }
}

void MailControl::saveJournal()
{
    if (m_journalKey.isEmpty())
        return;
    QString value = m_journalGeneration + QLatin1Char('|');
    for (auto it = m_journal.cbegin(); it != m_journal.cend(); ++it)
        value += it.key() + QLatin1Char('=') + QString::number(it.value()) + QLatin1Char(';');
    m_store.write(Sections::MailJournal, m_journalKey, value);
}

void MailControl::recordProgress(int stepsDone)
{
    if (m_currentMessage.isEmpty())
        return;
    m_journal.insert(m_currentMessage, stepsDone);
    saveJournal();
}

QCoro::Task<void> MailControl::ProcessNewMessages()
{
    const int count = co_await m_client.fetchUnread();
    loadJournal();
    // records of messages no longer unread in the mailbox are dropped
    QMap<QString, int> present;
    for (int i = 0; i < count; ++i) {
        m_client.select(i);
        const QString id = m_client.messageId();
        if (m_journal.contains(id))
            present.insert(id, m_journal.value(id));
    }
    if (present != m_journal) {
        m_journal = present;
        saveJournal();
    }
    if (count == 0)
        co_return;
    for (int i = 0; i < count; ++i) {
        m_client.select(i);
        const QString id = m_client.messageId();
        const int done = m_journal.value(id, 0);
        if (done == Done)
            continue; // its body ran in an earlier poll; it only waits to be deleted
        const QString subject = m_client.subject();
        bool accepted = true;
        if (m_t.ParoolLubatud == 1)
            accepted = subject == m_t.Subjekt;
        else if (m_t.ParoolLubatud != 0)
            accepted = false;
        if (accepted) {
            const QString sender = m_client.sender();
            // An empty allowed address allows nobody: a mail without a sender must not match it.
            const auto allowed = [&sender](const QString& address) { return !address.isEmpty() && sender == address; };
            if (m_t.PrefAdrOnly == 1) {
                accepted = allowed(m_t.PrefAdrText1) || allowed(m_t.PrefAdrText);
                // an allowed address in a From line proves nothing unless the receiving server vouches for it
                if (accepted && !m_client.senderAuthenticated()) {
                    accepted = false;
                    m_t.RejectedSender = sender;
                    m_log.WriteLogEntry(LogEntry::SenderNotVerified, {m_t.RejectedSender});
                }
            } else
                accepted = m_t.PrefAdrOnly == 0;
        }
        if (!accepted)
            continue;
        m_t.MailBody.clear();
        m_t.MailBody = m_client.body();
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
        recordProgress(Done);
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
    const QString body = m_t.MailBody;
    m_step = 0;
    int s = 1;
    for (int i = 1; i <= body.size(); ++i) {
        const QChar c = body.at(i - 1);
        if (c == QLatin1Char('<') || c == QLatin1Char('[')) {
            s = i;
            continue;
        }
        if (c != QLatin1Char('>') && c != QLatin1Char(']'))
            continue;
        const int e = i;
        if (e <= s)
            continue;
        m_t.CommandWord = body.mid(s, e - s - 1).toUpper();
        if (co_await processCommand() == Step::Stop)
            co_return;
    }

    const bool confirmed = m_step++ < m_skipSteps;
    if (!confirmed && m_t.Confirm == 1 && !reportKind(m_t.CommandWord)) {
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
                          .arg(m_t.CommandWord)};
}

QCoro::Task<MailControl::Step> MailControl::processCommand()
{
    // a command an earlier poll already carried out is listed again, but not repeated or logged
    if (m_step < m_skipSteps) {
        ++m_step;
        m_t.ExecutedCommands += m_t.CommandWord + m_t.LineBreak;
        co_return Step::Next;
    }
    const Step step = co_await carryOut();
    recordProgress(++m_step);
    co_return step;
}

QCoro::Task<MailControl::Step> MailControl::carryOut()
{
    const QString cmd = m_t.CommandWord;
    m_log.WriteLogEntry(LogEntry::CommandSent, {cmd});
    m_t.ExecutedCommands += cmd + m_t.LineBreak;

    if (const std::optional<ReplyKind> report = reportKind(cmd)) {
        co_await SendReply(*report);
        co_return Step::Next;
    }
    if (chars(cmd, 1, 7) != QLatin1String("KOORMUS"))
        co_return Step::Next;
    const QString separator = chars(cmd, 8, 1);
    if (separator != QLatin1String("_") && separator != QLatin1String("-")) {
        m_log.WriteLogEntry(LogEntry::CommandNotUnderstood, {cmd});
        co_await SendReply(ReplyKind::BadCommand);
        co_return Step::Stop;
    }
    const QString digit = chars(cmd, 9, 1);
    const int n = (digit.size() == 1 && digit.at(0).isDigit() && digit.at(0).unicode() < 128) ? digit.toInt() : 0;
    const auto is = [&cmd](int from, std::initializer_list<const char*> forms) {
        const QString part = chars(cmd, from, int(qstrlen(*forms.begin())));
        for (const char* form : forms)
            if (part == QLatin1String(form))
                return true;
        return false;
    };
    const auto single = [this](int output) {
        if (output < 1 || output > OutputCount)
            outputOutOfRange(output);
    };
    if (is(10, {"_SISSE", "-SISSE"}) && n == 0) {
        m_program.switchAllNow(true);
    } else if (is(10, {"_VALJA", "-VALJA"}) && n == 0) {
        m_program.switchAllNow(false);
    } else if (is(10, {"_SISSE_KOHE", "-SISSE_KOHE"})) {
        single(n);
        m_program.switchNow(n, true);
    } else if (is(10, {"_VALJA_KOHE", "-VALJA_KOHE"})) {
        single(n);
        m_program.switchNow(n, false);
    } else if (is(10, {"_SISSE_", "-SISSE-"}) && n > 0) {
        single(n);
        m_program.addSwitchingTime(n, true, chars(cmd, 17, 8), chars(cmd, 26, 10));
    } else if (is(10, {"_VALJA_", "-VALJA-"}) && n > 0) {
        single(n);
        m_program.addSwitchingTime(n, false, chars(cmd, 17, 8), chars(cmd, 26, 10));
    } else if (is(10, {"_AUTO", "-AUTO"})) {
        single(n);
        if (!m_program.setAutomatic(n)) {
            m_log.WriteLogEntry(LogEntry::NoTimesDefined, {cmd});
            co_await SendReply(ReplyKind::NoTimes);
            co_return Step::Stop;
        }
    } else if (is(10, {"_KASI", "-KASI"})) {
        single(n);
        m_program.setManual(n);
    }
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
        body += m_t.ControlMode[n] == 0 ? QStringLiteral(": käsitsi juhtimisel, ")
                                        : QStringLiteral(": automaatjuhtimisel, ");
        body += m_t.OutputState[n] == 0 ? QStringLiteral("hetkel välja lülitatud")
                                        : QStringLiteral("hetkel sisse lülitatud");
        body += crlf;
    }
    return body + systemTimeLine();
}

QString MailControl::timesBody() const
{
    QString body;
    for (int n = 1; n <= OutputCount; ++n) {
        const SwitchingList& on = m_t.OnTimes[n];
        const SwitchingList& off = m_t.OffTimes[n];
        const bool daily = isOneEntry(dailyFlag(on));
        body += m_t.KeyName[n] + crlf;
        for (int k = 1; k <= SlotCount; ++k) {
            body += QLatin1Char(' ') + QString::number(k) + QStringLiteral(": ") + QStringLiteral("sisse - ") +
                    timePart(slotTime(on, k)) +
                    (daily ? QStringLiteral("iga päev") : QStringLiteral(" - ") + slotDate(on, k)) + crlf;
            body += QStringLiteral("välja - ") + timePart(slotTime(off, k)) +
                    (daily ? QStringLiteral("iga päev") : QStringLiteral(" - ") + slotDate(off, k)) + crlf;
        }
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
        mail.body = QStringLiteral("Täideti järgnevad käsud:") + crlf + m_t.ExecutedCommands;
        break;
    case ReplyKind::Log: {
        std::optional<QString> text = co_await readLogTextInBackground(m_log.path(), crlf + systemTimeLine());
        mail.body = text ? std::move(*text) : QStringLiteral("Logifail puudub või on tühi") + crlf;
        try {
            co_await m_client.send(mail);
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
        mail.body = QStringLiteral("Imelik käsk: ") + m_t.CommandWord;
        break;
    case ReplyKind::NoTimes:
        mail.body = QStringLiteral("Saadeti käsk: ") + m_t.CommandWord +
                    QStringLiteral(" kuid selle väljundi jaoks pole aegu veel määratud") + crlf;
        break;
    }
    co_await m_client.send(mail);
}

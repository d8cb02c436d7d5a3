// sorvikd killed with SIGKILL in the middle of a three-message mail poll, then started again: whatever the
// point of death, every command of the mail has run exactly once, as the store, the box and the log show.
//
// The points of death are the poll's waits and the moments between two of its log entries. A proxy
// before dovecot and the SMTP sink lets the request through and keeps its answer back. The event log is
// opened for every entry, and a fanotify gate on it holds the program inside the open of its next entry.
#include "BoxSimulator.h"
#include "EventLog.h"
#include "HoldingProxy.h"
#include "MailCommand.h"
#include "MailMessage.h"
#include "MailServers.h"
#include "OpenGate.h"
#include "PrivateHome.h"
#include "PseudoTerminal.h"
#include "PtyLines.h"
#include "StoreKeys.h"
#include "WireBox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// The three mails, in the order they are delivered and run. Each switch goes to an output of its own and
// each time is its own, so that the store shows every command's effect apart from the others.
const QList<QStringList> mails{
    {"KOORMUS_1_SISSE_KOHE", "KOORMUS_2_SISSE_07:30:00_21.12.2099", "SEISUND", "KOORMUS_3_SISSE_KOHE",
     "KOORMUS_2_VALJA_08:15:00_21.12.2099"},
    {"KOORMUS_2_KASI", "KOORMUS_4_VALJA_09:00:00_22.12.2099", "KOORMUS_8_VALJA_KOHE", "SEISUND", "KOORMUS_5_SISSE_KOHE",
     "KOORMUS_4_SISSE_06:00:00_22.12.2099"},
    {"KOORMUS_6_AUTO", "KOORMUS_4_SISSE_10:00:00_23.12.2099", "KOORMUS_4_KASI", "KOORMUS_7_SISSE_KOHE"},
};

// Output 8 is on before the mails come, and output 6 has times defined (none set), so that AUTO is
// allowed there before any time of its own.
const QList<QString> statesBefore{"0", "0", "0", "0", "0", "0", "0", "1"};
const QList<QString> definedBefore{"0", "0", "0", "0", "0", "1", "0", "0"};
// What running every command once leaves.
const QList<QString> statesAfter{"1", "0", "1", "0", "1", "0", "1", "0"};
const QList<QString> controlAfter{"0", "0", "0", "0", "0", "1", "0", "0"};
const QList<QString> definedAfter{"0", "1", "0", "1", "0", "1", "0", "0"};
constexpr std::uint8_t relaysAfter = 0b0101'0101;

const QString signedOff = QStringLiteral("Mailiserverist edukalt välja logitud\r\n---------------------");

bool isReport(const QString& command) { return command == "SEISUND"; }

// The log entries of the poll without a crash, without their time stamps.
QStringList cleanPoll(bool confirm)
{
    QStringList entries{QStringLiteral("Mailiseanss algas")};
    for (const QStringList& mail : mails) {
        for (const QString& command : mail)
            entries << QStringLiteral("Saadeti käsk: ") + command;
        if (confirm)
            entries << QStringLiteral("Saadeti käsu täitmise kinnitus");
    }
    return entries << signedOff;
}

// The log's entries without their "MM-dd-yyyy; HH:mm:ss; ": a line that starts without a time stamp is
// the second line of the entry before it.
QStringList entriesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d-\\d\\d-\\d{4}; \\d\\d:\\d\\d:\\d\\d; "));
    QStringList entries;
    for (const QString& line : decodeLogBytes(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (stamp.match(line).hasMatch())
            entries << line.mid(22);
        else if (!entries.isEmpty())
            entries.last() += QStringLiteral("\r\n") + line;
    }
    return entries;
}

QByteArray mail(int number)
{
    QString body = QStringLiteral("Tere!\r\n\r\n");
    for (const QString& command : mails[number - 1])
        body += QLatin1Char('[') + command + QStringLiteral("]\r\n");
    body += QStringLiteral("\r\nJuhan\r\n");
    return QStringLiteral("From: juhan@example.ee\r\nTo: sorvik@example.ee\r\nSubject: kiri %1\r\n"
                          "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%2")
        .arg(number)
        .arg(body)
        .toUtf8();
}

// Dovecot numbers new mail when a client opens the folder, taking the files of new/ in the order the
// folder lists them: a SELECT after each delivery keeps the UIDs, and so the order of the run, the order
// of delivery.
bool takeIn(quint16 port, const QString& user, const QString& password)
{
    QTcpSocket imap;
    imap.connectToHost(QHostAddress::LocalHost, port);
    if (!imap.waitForConnected(5000))
        return false;
    QByteArray got;
    const auto answered = [&](const QByteArray& tag) {
        while (!got.startsWith(tag) && !got.contains("\r\n" + tag)) {
            if (!imap.waitForReadyRead(5000))
                return false;
            got += imap.readAll();
        }
        got.clear();
        return true;
    };
    if (!answered("* OK"))
        return false;
    imap.write("a LOGIN " + user.toUtf8() + ' ' + password.toUtf8() + "\r\n");
    if (!answered("a OK"))
        return false;
    imap.write("b SELECT INBOX\r\n");
    if (!answered("b OK"))
        return false;
    imap.write("c LOGOUT\r\n");
    return answered("c OK");
}

enum class KillPoint { BodyFetch, Reply, Store, Expunge, AfterEntry };

// Whether a live process holds QSerialPort's lock of this device. A Sorvik left running by another run
// keeps opening the pty path it was once given whenever a pty of that number exists again; the port test
// of ours then fails.
bool lockHeld(const QString& device)
{
    QFile lock(QStringLiteral("/var/lock/LCK..") + device.mid(5).replace('/', '_'));
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    const qint64 pid = lock.readLine().trimmed().toLongLong();
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

std::unique_ptr<PseudoTerminal> freePty()
{
    std::vector<std::unique_ptr<PseudoTerminal>> taken; // held until the choice, so no number comes twice
    for (int tries = 0; tries < 16; ++tries) {
        auto pty = std::make_unique<PseudoTerminal>();
        QTest::qWait(50); // a few ticks of such a program
        if (pty->isValid() && !lockHeld(pty->slavePath()))
            return pty;
        taken.push_back(std::move(pty));
    }
    return std::make_unique<PseudoTerminal>();
}

// One sorvikd home: a store prepared for mail through the proxies, the box on a pty.
struct CrashHome {
    QTemporaryDir root;
    std::unique_ptr<PseudoTerminal> pty = freePty();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess daemon;
    bool killed = false;
    QString err;

    CrashHome(quint16 imapPort, quint16 smtpPort, bool confirm, const QString& password)
    {
        makePrivateHome(root, env, {"run", "config", "data", "state"});
        env.insert("LD_PRELOAD", SORVIK_PTYLINES);
        env.insert("SORVIK_PTYLINES_WIRE", path("wire"));
        // no keyring answers: the password comes from the file at once
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        for (const char* name :
             {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "RUNTIME_DIRECTORY", "CREDENTIALS_DIRECTORY"})
            env.remove(QString::fromLatin1(name));
        env.insert("SORVIK_SYSTEM_RUNTIME_DIR", path("no-system-service"));

        QFile secret(path("password"));
        if (secret.open(QIODevice::WriteOnly))
            secret.write(password.toUtf8() + '\n');
        secret.close();
        secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        QSettings store(storePath(), QSettings::IniFormat);
        for (int n = 1; n <= 4; ++n)
            store.setValue(Sections::Ports + '/' + portDeviceKey(n),
                           n == 1 ? pty->slavePath() : path(QStringLiteral("no-port-%1").arg(n)));
        for (int n = 1; n <= 8; ++n) {
            store.setValue(QStringLiteral("%1/%1 %2").arg(Sections::Outputs).arg(n), statesBefore[n - 1]);
            store.setValue(QStringLiteral("%1/%1 %2").arg(Sections::Defined).arg(n), definedBefore[n - 1]);
        }
        const auto setting = [&](const QString& key, const QString& value) {
            store.setValue(Sections::Settings + '/' + key, value);
        };
        setting(Keys::MailEnabled, "1");
        setting(Keys::Logi, "1");
        setting(Keys::Confirm, confirm ? "1" : "0");
        setting(Keys::PrefAdrOnly, "0");
        setting(Keys::ParoolLubatud, "0");
        setting(Keys::PrefAdrText, "juhan@example.ee");
        const auto account = [&](const QString& key, const QString& value) {
            store.setValue(Sections::Account + '/' + key, value);
        };
        account(AccountKeys::ImapHost, "127.0.0.1");
        account(AccountKeys::ImapPort, QString::number(imapPort));
        account(AccountKeys::ImapSecurity, "2");
        account(AccountKeys::SmtpHost, "127.0.0.1");
        account(AccountKeys::SmtpPort, QString::number(smtpPort));
        account(AccountKeys::SmtpSecurity, "2");
        account(AccountKeys::User, "sorvik");
        account(AccountKeys::FromAddress, "sorvik@example.ee");
        // the watcher's SELECT sees the unread mail and starts the poll at once
        account(AccountKeys::Idle, "1");
        account(AccountKeys::PasswordFile, path("password"));
        store.sync();
    }
    ~CrashHome()
    {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }

    QString path(const QString& relative) const { return root.filePath(relative); }
    QString storePath() const { return path("state/Sorvik.conf"); }
    QString logPath() const { return path("state/sorvik.log"); }

    // Not waiting for the shell's answer: the poll may hold the program at its log before it answers.
    bool start()
    {
        killed = false;
        daemon.setProcessEnvironment(env);
        daemon.setProgram(SORVIKD_EXE);
        daemon.setArguments({"--store", storePath()});
        daemon.start();
        return daemon.waitForStarted();
    }
    // The program answers the shell: it is up, and a SIGTERM now ends it as a stop.
    bool answers() const
    {
        QProcess shell;
        QProcessEnvironment e = env;
        e.remove("LD_PRELOAD");
        shell.setProcessEnvironment(e);
        shell.start(SORVIKD_EXE, {"--status"});
        return shell.waitForFinished(15000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
    }
    void kill()
    {
        if (daemon.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(daemon.processId()), SIGKILL);
        killed = true;
    }
    bool stop()
    {
        ::kill(pid_t(daemon.processId()), SIGTERM);
        const bool ended = daemon.waitForFinished(15000);
        err += QString::fromUtf8(daemon.readAllStandardError());
        return ended && daemon.exitStatus() == QProcess::NormalExit && daemon.exitCode() == 0;
    }
    QString stored(const QString& section, const QString& key) const
    {
        return QSettings(storePath(), QSettings::IniFormat).value(section + '/' + key).toString();
    }
    QList<QString> storedPerOutput(const QString& section) const
    {
        QList<QString> values;
        for (int n = 1; n <= 8; ++n)
            values << stored(section, QStringLiteral("%1 %2").arg(section).arg(n));
        return values;
    }
    // Slots of output n whose time and date are these, among the on-times or the off-times.
    int slotsWith(bool on, int n, const QString& time, const QString& date) const
    {
        const QString& section = on ? Sections::OnTimes : Sections::OffTimes;
        const QString& prefix = on ? Keys::OnTime : Keys::OffTime;
        int found = 0;
        for (int k = 1; k <= 10; ++k) {
            const int entry = 2 * k - 1 + 21 * (n - 1);
            if (stored(section, QStringLiteral("%1 %2").arg(prefix).arg(entry)) == time &&
                stored(section, QStringLiteral("%1 %2").arg(prefix).arg(entry + 1)) == date)
                ++found;
        }
        return found;
    }
    // The relays of every frame the box latched, as the wire of both runs shows them.
    QList<std::uint8_t> latched() const
    {
        BoxSimulator box;
        box.setLinesAtOpen(BoxSimulator::LinesAtOpen::Untouched);
        box.setPortNumber(1);
        QList<std::uint8_t> frames;
        qint64 offset = 0;
        for (const PtyLineEvent& e : readWireEvents(path("wire"), offset).value_or(QList<PtyLineEvent>())) {
            const int before = box.latches;
            playOnBox(box, e);
            if (box.latches != before)
                frames << box.relays();
        }
        return frames;
    }
};

// How many times a command's effect is in the store: 1 is right, 0 lost, more repeated. A switch or a
// control mode counts 1 when the store holds the value that command left.
int effects(const CrashHome& h, const QString& command)
{
    const MailCommand c = parseMailCommand(command);
    switch (c.kind) {
    case MailCommand::Kind::OnNow:
    case MailCommand::Kind::OffNow:
        return h.storedPerOutput(Sections::Outputs)[c.output - 1] == (c.kind == MailCommand::Kind::OnNow ? "1" : "0");
    case MailCommand::Kind::AddOnTime:
    case MailCommand::Kind::AddOffTime:
        return h.slotsWith(c.kind == MailCommand::Kind::AddOnTime, c.output, c.time, c.date);
    case MailCommand::Kind::Automatic:
    case MailCommand::Kind::Manual:
        return h.storedPerOutput(Sections::Control)[c.output - 1] ==
               (c.kind == MailCommand::Kind::Automatic ? "1" : "0");
    default:
        return 1; // a report's effect is its reply, counted with the others
    }
}

} // namespace

class TestMailCrash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void killedAndStartedAgain_data();
    void killedAndStartedAgain();

private:
    Dovecot m_dovecot;
    SmtpSink m_sink;
};

void TestMailCrash::initTestCase()
{
    QVERIFY(m_dovecot.start());
    QVERIFY(m_sink.start());
}

void TestMailCrash::init()
{
    m_dovecot.clear();
    m_sink.clear();
}

void TestMailCrash::killedAndStartedAgain_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("killPoint");
    QTest::addColumn<int>("n");
    for (const bool confirm : {true, false}) {
        const QString c = QStringLiteral("Confirm %1, ").arg(confirm ? 1 : 0);
        const auto row = [&](const QString& name, KillPoint point, int n) {
            QTest::newRow(qPrintable(c + name)) << confirm << int(point) << n;
        };
        row("bodies fetched", KillPoint::BodyFetch, 1);
        // the replies in the order they go: each SEISUND, and with Confirm each mail's confirmation
        QStringList replies;
        for (int m = 1; m <= mails.size(); ++m) {
            for (const QString& command : mails[m - 1])
                if (isReport(command))
                    replies << QStringLiteral("status of mail %1").arg(m);
            if (confirm)
                replies << QStringLiteral("confirmation of mail %1").arg(m);
        }
        for (int r = 1; r <= replies.size(); ++r)
            row(QStringLiteral("reply %1 sent (%2)").arg(r).arg(replies[r - 1]), KillPoint::Reply, r);
        row("STORE", KillPoint::Store, 1);
        row("EXPUNGE", KillPoint::Expunge, 1);
        // held at the log entry after this one: every entry of the poll but its last
        const QStringList entries = cleanPoll(confirm);
        for (int e = 1; e < entries.size(); ++e)
            row(QStringLiteral("after entry %1 (%2)")
                    .arg(e)
                    .arg(QString(entries[e - 1]).replace(QString::fromUtf8("ä"), "a")),
                KillPoint::AfterEntry, e);
    }
}

void TestMailCrash::killedAndStartedAgain()
{
    QFETCH(bool, confirm);
    QFETCH(int, killPoint);
    const auto point = KillPoint(killPoint);
    QFETCH(int, n);
    for (int m = 1; m <= mails.size(); ++m) {
        m_dovecot.deliver(mail(m));
        QVERIFY(takeIn(m_dovecot.imapPort, m_dovecot.user, m_dovecot.password));
    }
    HoldingProxy imap(m_dovecot.imapPort, HoldingProxy::Protocol::Imap);
    HoldingProxy smtp(m_sink.port, HoldingProxy::Protocol::Smtp);
    CrashHome h(imap.port(), smtp.port(), confirm, m_dovecot.password);
    std::unique_ptr<OpenGate> gate;
    const auto kill = [&h] { h.kill(); };
    switch (point) {
    case KillPoint::BodyFetch:
        imap.holdAnswer("BODY.PEEK[]", n, kill);
        break;
    case KillPoint::Reply:
        smtp.holdAnswer("\r\n.\r\n", n, kill); // the end of the message's data
        break;
    case KillPoint::Store:
        imap.holdAnswer("UID STORE", n, kill);
        break;
    case KillPoint::Expunge:
        imap.holdAnswer("UID EXPUNGE", n, kill);
        break;
    case KillPoint::AfterEntry:
        gate = std::make_unique<OpenGate>(h.logPath());
        if (!gate->isValid())
            QSKIP(qPrintable("the log's gate needs fanotify: " + gate->error()));
        gate->holdAt(n + 1); // the log is opened once for every entry
        break;
    }

    // the first run, to its death
    QVERIFY(h.start());
    if (gate) {
        QTRY_VERIFY_WITH_TIMEOUT(gate->holding() || h.daemon.state() == QProcess::NotRunning, 60000);
        h.kill();
    }
    QTRY_VERIFY_WITH_TIMEOUT(h.killed || h.daemon.state() == QProcess::NotRunning, 60000);
    QVERIFY(h.daemon.state() == QProcess::NotRunning || h.daemon.waitForFinished(10000));
    h.err += QString::fromUtf8(h.daemon.readAllStandardError());
    QVERIFY2(h.killed, qPrintable(h.err)); // it did not end by itself
    const QStringList first = entriesOf(h.logPath());
    // it died where the row says: the first run's log is the start of a clean poll's, and as long as it
    // is at that point
    QVERIFY2(first == cleanPoll(confirm).mid(0, first.size()), qPrintable(first.join('\n') + '\n' + h.err));
    if (gate)
        QCOMPARE(first.size(), n);
    else
        QCOMPARE((point == KillPoint::Reply ? smtp : imap).seen(), n);

    // the second run: nothing held, its poll to the end
    imap.holdAnswer({}, 0, {});
    smtp.holdAnswer({}, 0, {});
    if (gate)
        gate->holdAt(0);
    QVERIFY(h.start());
    QTRY_VERIFY_WITH_TIMEOUT(h.answers(), 30000);
    const auto secondRun = [&] { return entriesOf(h.logPath()).mid(first.size()); };
    const auto pollsEnded = [&] {
        const QStringList texts = secondRun();
        return texts.count(QStringLiteral("Mailiseanss algas")) == texts.count(signedOff);
    };
    QTRY_VERIFY2_WITH_TIMEOUT((m_dovecot.remaining().isEmpty() && pollsEnded()) ||
                                  secondRun().join('\n').contains("viga"),
                              qPrintable(secondRun().join('\n')), 60000);
    QVERIFY2(h.stop(), qPrintable(h.err));

    // the log both runs wrote, and what the box and the store hold
    const QStringList kept = entriesOf(h.logPath());
    const QString log = kept.join('\n');
    QVERIFY2(!log.contains("viga"), qPrintable(log));
    QVERIFY(m_dovecot.remaining().isEmpty());
    const QList<std::uint8_t> frames = h.latched();
    QVERIFY(!frames.isEmpty());
    QStringList lost, repeated;
    for (const QStringList& mail : mails)
        for (const QString& command : mail) {
            const int ran = int(kept.count(QStringLiteral("Saadeti käsk: ") + command));
            if (isReport(command)) {
                if (ran < 1)
                    lost << command;
                continue;
            }
            const int effect = effects(h, command);
            // a switch undone by the restart switches its relay twice, and three times when it runs again
            const MailCommand c = parseMailCommand(command);
            const bool switches = c.kind == MailCommand::Kind::OnNow || c.kind == MailCommand::Kind::OffNow;
            int changes = 0;
            for (qsizetype i = 1; switches && i < frames.size(); ++i)
                changes += ((frames[i] ^ frames[i - 1]) >> (c.output - 1)) & 1;
            if (effect == 0 || ran == 0)
                lost << command;
            if (effect > 1 || ran > 1 || (effect == 1 && changes > 1))
                repeated << QStringLiteral("%1 (logged %2, in the store %3%4)")
                                .arg(command)
                                .arg(ran)
                                .arg(effect)
                                .arg(switches ? QStringLiteral(", relay switched %1").arg(changes) : QString());
        }
    qInfo("lost %d, repeated %d%s%s", int(lost.size()), int(repeated.size()),
          qPrintable(lost.isEmpty() ? QString() : "; lost: " + lost.join(' ')),
          qPrintable(repeated.isEmpty() ? QString() : "; repeated: " + repeated.join(", ")));
    QVERIFY2(lost.isEmpty() && repeated.isEmpty(),
             qPrintable(QStringLiteral("lost: %1\nrepeated: %2\n%3").arg(lost.join(' '), repeated.join(", "), log)));
    QCOMPARE(h.storedPerOutput(Sections::Outputs), statesAfter);
    QCOMPARE(h.storedPerOutput(Sections::Control), controlAfter);
    QCOMPARE(h.storedPerOutput(Sections::Defined), definedAfter);
    QCOMPARE(frames.last(), relaysAfter);

    // replies at least once; a confirmation lists only what ran, and every mail's confirmation came
    int status = 0;
    QStringList confirmedLast;
    for (const SmtpSink::Received& reply : m_sink.received()) {
        QCOMPARE(reply.recipients, QStringList{"juhan@example.ee"});
        const ParsedMail parsed = parseMail(reply.raw);
        if (parsed.subject == QString::fromUtf8("Sorviku hetkeseis")) {
            ++status;
            continue;
        }
        QCOMPARE(parsed.subject, QString::fromUtf8("Sorviku käsu täitmise kinnitusteade"));
        QStringList listed = parsed.body.split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(listed.takeFirst(), QString::fromUtf8("Täideti järgnevad käsud:"));
        for (const QString& command : listed)
            QVERIFY2(kept.contains(QStringLiteral("Saadeti käsk: ") + command) && !lost.contains(command),
                     qPrintable(parsed.body));
        if (!listed.isEmpty())
            confirmedLast << listed.last();
    }
    QVERIFY2(status >= 2, qPrintable(QString::number(status)));
    for (const QStringList& mail : mails)
        QCOMPARE(confirmedLast.contains(mail.last()), confirm);
}

QTEST_GUILESS_MAIN(TestMailCrash)
#include "tst_mailcrash.moc"
